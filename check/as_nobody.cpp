/*
 * Puts questions about file access to a child process that has taken on uid and gid 65534, so the
 * caller keeps its own identity. The question is a lambda, and its answer comes back as a string,
 * since whatever it changes in captured variables stays in the child.
 */
#include "check/as_nobody.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/harness/asked_in_child.hpp"

std::string asked_as_nobody(const std::function<std::string()>& ask)
{
    // Groups go before the uid: once setresuid has given up root, the process may no longer change
    // them. The || stops at the first failure, so ask never runs with rights half dropped.
    return asked_in_child([&] {
               return setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                              setresuid(65534, 65534, 65534) != 0
                          ? std::string("becoming uid 65534: ") + std::strerror(errno)
                          : ask();
           })
        .said;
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
            // Mode 0700 owned by root leaves 0100 after the mask and is reported when access
            // refuses; mode 0644 leaves 0 and is passed over.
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
        // One mark per file, in order: "101" means the second of three is out of reach.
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
