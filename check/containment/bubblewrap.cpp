#include "check/containment/bubblewrap.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

bool within(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + "/");
}

// The host's system as the sandbox shows it, read now: a merged /usr's links as links, a folder
// as itself, what is not there left out.
std::vector<std::string> system_view()
{
    std::vector<std::string> words;
    std::error_code failed;
    for (const char* folder : root_links) {
        const auto target = std::filesystem::read_symlink(folder, failed);
        if (!failed) {
            words.insert(words.end(), {"--symlink", target.string(), folder});
        } else if (std::filesystem::is_directory(folder, failed)) {
            words.insert(words.end(), {"--ro-bind", folder, folder});
        }
    }
    for (const char* folder : system_folders) {
        words.insert(words.end(), {"--ro-bind-try", folder, folder});
    }
    return words;
}

} // namespace

bool shown_in_sandbox(const sandbox& box, const std::string& path)
{
    const auto under = [&](const auto& folder) { return within(path, folder); };
    if (std::any_of(box.folders.begin(), box.folders.end(), under)) {
        return true;
    }
    if (std::any_of(private_folders.begin(), private_folders.end(), under)) {
        return false;
    }
    std::error_code failed;
    const auto root_folder = [&](const char* folder) {
        return under(folder) && !std::filesystem::is_symlink(folder, failed);
    };
    return std::any_of(system_folders.begin(), system_folders.end(), under) ||
           std::any_of(root_links.begin(), root_links.end(), root_folder) ||
           std::any_of(box.also_shown.begin(), box.also_shown.end(), under);
}

std::vector<std::string> bubblewrap_command(const sandbox& box,
                                            const std::vector<std::string>& program,
                                            const sandboxed_start& start)
{
    const std::string tmp_size = std::to_string(std::size_t{64} << 20);
    // Its own user, PID, IPC, UTS and cgroup namespaces and session, no capability, and of the
    // host's files only its system, read-only: not its homes, /root, /srv, /mnt, /media, /var or
    // /sys, where a program would read what is not the case's to report.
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
                                      "--as-pid-1"};
    const std::vector<std::string> system = system_view();
    words.insert(words.end(), system.begin(), system.end());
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
    // What it was asked to show, over its private folders too.
    for (const std::string& folder : box.also_shown) {
        words.insert(words.end(), {"--ro-bind", folder, folder});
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
