#include "check/containment/bubblewrap.hpp"

#include <cstddef>

std::vector<std::string> bubblewrap_command(const sandbox& box,
                                            const std::vector<std::string>& program,
                                            const sandboxed_start& start)
{
    const std::string tmp_size = std::to_string(std::size_t{64} << 20);
    std::vector<std::string> words = {box.bubblewrap,
                                      "--unshare-user",
                                      "--uid",
                                      "65534",
                                      "--gid",
                                      "65534",
                                      "--unshare-pid",
                                      "--unshare-ipc",
                                      "--unshare-uts",
                                      "--unshare-cgroup-try",
                                      "--disable-userns",
                                      "--die-with-parent",
                                      "--new-session",
                                      "--cap-drop",
                                      "ALL",
                                      "--as-pid-1",
                                      "--ro-bind",
                                      "/",
                                      "/",
                                      "--dev",
                                      "/dev",
                                      "--proc",
                                      "/proc",
                                      "--size",
                                      tmp_size,
                                      "--tmpfs",
                                      "/tmp",
                                      "--size",
                                      tmp_size,
                                      "--tmpfs",
                                      "/var/tmp",
                                      "--size",
                                      tmp_size,
                                      "--tmpfs",
                                      "/run"};
    for (const std::string& folder : box.folders) {
        words.insert(words.end(), {"--ro-bind", folder, folder});
    }
    words.insert(words.end(), {"--chdir", "/tmp", "/proc/self/fd/4", "3"});
    for (int fd : start.closed) {
        words.insert(words.end(), {"--close", std::to_string(fd)});
    }
    if (start.ignore_sighup) {
        words.emplace_back("--ignore-hup");
    }
    words.insert(words.end(), {"--processes", std::to_string(box.processes), "--"});
    words.insert(words.end(), program.begin(), program.end());
    return words;
}
