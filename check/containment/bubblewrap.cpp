#include "check/containment/bubblewrap.hpp"

#include <cstddef>
#include <map>

std::vector<std::string> bubblewrap_command(const sandbox& box,
                                            const std::vector<std::string>& program,
                                            const sandboxed_start& start)
{
    const std::string tmp_size = std::to_string(std::size_t{64} << 20);
    // Its own user, PID, IPC, UTS and cgroup namespaces and session, no capability, and the host's
    // files read-only.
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
                                      "/"};
    // A /dev of its own, read-only but for a bounded /dev/shm, and with no devpts: the ptys of
    // the host's instance are the host's.
    words.insert(words.end(),
                 {"--dev", "/dev", "--size", tmp_size, "--tmpfs", "/dev/shm", "--size", "4096",
                  "--perms", "0555", "--tmpfs", "/dev/pts", "--remount-ro", "/dev"});
    // Its own /proc, and a private /tmp, /var/tmp and /run, bounded.
    words.insert(words.end(), {"--proc", "/proc"});
    for (const char* folder : private_folders) {
        words.insert(words.end(), {"--size", tmp_size, "--tmpfs", folder});
    }
    // Its folders shown, the others' covered, each above another first: a folder within a covered
    // one is bound again after the cover, a covered one within a shown one covered after it.
    std::map<std::string, bool> mounts; // path: shown (else covered)
    for (const std::string& folder : box.covered) {
        mounts.emplace(folder, false);
    }
    for (const std::string& folder : box.folders) {
        mounts[folder] = true;
    }
    for (const auto& [folder, shown] : mounts) {
        if (shown) {
            words.insert(words.end(), {"--ro-bind", folder, folder});
        } else {
            words.insert(words.end(), {"--size", "4096", "--perms", "0555", "--tmpfs", folder});
        }
    }
    for (const std::string& file : box.hidden) {
        words.insert(words.end(), {"--ro-bind", "/dev/null", file});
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
