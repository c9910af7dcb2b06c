#include "check/as_nobody.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string asked_as_nobody(const std::function<std::string()>& ask)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::string("pipe2: ") + std::strerror(errno);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const std::string said = setgroups(0, nullptr) != 0 ||
                                         setresgid(65534, 65534, 65534) != 0 ||
                                         setresuid(65534, 65534, 65534) != 0
                                     ? std::string("becoming uid 65534: ") + std::strerror(errno)
                                     : ask();
        ssize_t written = write(ends[1], said.data(), said.size());
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string said;
    char buffer[512];
    ssize_t n = 0;
    while (child > 0 && (n = read(ends[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    if (child < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    waitpid(child, nullptr, 0);
    return said;
}

std::string unreachable_by_nobody(const std::map<std::string, std::string>& paths,
                                  const std::map<std::string, difference>& refused)
{
    return asked_as_nobody([&] {
        for (const auto& [name, path] : paths) {
            if (refused.contains(name)) {
                continue; // not run
            }
            // One that nobody may execute is not this check's: its cases say so.
            struct stat about {};
            const bool reached = stat(path.c_str(), &about) == 0;
            if (!reached || ((about.st_mode & 0111) != 0 && access(path.c_str(), X_OK) != 0)) {
                return path + ": " + std::strerror(errno);
            }
        }
        return std::string();
    });
}

std::vector<std::string> reached_by_nobody(const std::vector<std::string>& files)
{
    const std::string seen = asked_as_nobody([&] {
        std::string marks;
        for (const std::string& file : files) {
            struct stat about {};
            marks += stat(file.c_str(), &about) == 0 ? '1' : '0';
        }
        return marks;
    });
    std::vector<std::string> reached;
    for (std::size_t i = 0; i < files.size() && i < seen.size(); ++i) {
        if (seen[i] == '1') {
            reached.push_back(files[i]);
        }
    }
    return reached;
}
