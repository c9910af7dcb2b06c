/*
 * Finds the six programs and works out from the file system which of them may run and what their
 * sandboxes show or hide. located() comes first, as its map from name to path feeds most of the
 * other functions; a program that was not found is simply absent from it. Links are followed where
 * the question is which file would really run, and left as written where a link must not widen
 * what is shown.
 */
#include "check/programs_found.hpp"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

} // namespace

std::string on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to the two usual folders, but one that is set and empty finds
    // nothing.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string each;
    while (std::getline(folders, each, ':')) {
        // An empty entry, which a shell reads as the current folder, is passed over.
        if (!each.empty() && is_program(each + "/" + name)) {
            return each + "/" + name;
        }
    }
    return "";
}

std::map<std::string, std::string> located(const std::string& folder)
{
    std::map<std::string, std::string> paths;
    for (const char* name : six_programs) {
        if (!folder.empty()) {
            // A file there that cannot be run is the program all the same: its cases say why.
            std::error_code failed;
            if (std::filesystem::is_regular_file(folder + "/" + name, failed)) {
                paths[name] = folder + "/" + name;
            }
            // PATH is not asked once a folder is given: a program missing there stays missing, and
            // the host's own does not stand in for it.
            continue;
        }
        if (std::string found = on_path(name); !found.empty()) {
            paths[name] = found;
        }
    }
    return paths;
}

std::vector<std::string> folders_shown(const std::string& folder,
                                       const std::map<std::string, std::string>& paths)
{
    // A set, as several programs often share one folder: each is listed once, in sorted order.
    std::set<std::string> folders;
    std::error_code failed;
    auto show = [&](const std::filesystem::path& each) {
        if (!each.empty() && std::filesystem::is_directory(each, failed)) {
            folders.insert(each.string());
        }
    };
    if (!folder.empty()) {
        show(std::filesystem::absolute(folder, failed).lexically_normal());
        show(std::filesystem::canonical(folder, failed));
    }
    for (const auto& [name, path] : paths) {
        if (folder.empty()) {
            // The link itself is not resolved: /usr/bin/x that leads to /opt/x/bin/x shows
            // /usr/bin only.
            show(std::filesystem::absolute(path, failed).lexically_normal().parent_path());
        }
    }
    return {folders.begin(), folders.end()};
}

std::map<std::string, difference> links_out(const std::string& folder,
                                            const std::map<std::string, std::string>& paths)
{
    std::map<std::string, difference> refused;
    std::error_code failed;
    const auto inside = std::filesystem::canonical(folder, failed);
    for (const auto& [name, path] : paths) {
        std::error_code unresolved;
        const auto target = std::filesystem::canonical(path, unresolved);
        // Seen from /srv/a, /srv/a/bin/x is "bin/x" and /srv/ab/x is "../ab/x". Whole parts are
        // compared, so a folder whose name merely starts alike does not count as inside.
        const auto rest = target.lexically_relative(inside);
        if (failed || unresolved || rest.empty() || *rest.begin() == "..") {
            refused[name] = difference{"the program", "a file inside " + folder,
                                       "a link to " + target.string() + ", outside " + folder};
        }
    }
    return refused;
}

namespace {

// The folder this checker was installed (or built) in, with the project's own six.
std::filesystem::path own_folder(std::error_code& failed)
{
    // The kernel's link names the running file itself, whether it was started through PATH, a
    // relative path or a link.
    return std::filesystem::read_symlink("/proc/self/exe", failed).parent_path();
}

} // namespace

std::string checkers_own_program(const std::map<std::string, std::string>& paths)
{
    std::error_code failed;
    const auto here = own_folder(failed);
    if (failed) {
        return "";
    }
    for (const auto& [name, path] : paths) {
        const std::filesystem::path own = here / name;
        struct stat theirs {};
        struct stat ours {};
        // stat() follows links, and device and inode together name one file, so both a symbolic
        // and a hard link are recognised. Where either file is missing there is no match.
        if (stat(path.c_str(), &theirs) == 0 && stat(own.c_str(), &ours) == 0 &&
            theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
            return "its " + name + " is the checker's own, " + own.string() +
                   ": a folder of a class is checked for programs of its own";
        }
    }
    return "";
}

std::vector<std::string> own_programs_hidden(const std::string& folder)
{
    std::error_code failed;
    const auto here = own_folder(failed);
    // equivalent() compares the folders themselves, so the checker's own folder is recognised
    // under another spelling too, and nothing in it is hidden.
    if (failed || folder.empty() ||
        std::filesystem::equivalent(here, std::filesystem::canonical(folder, failed), failed)) {
        return {};
    }
    std::vector<std::string> hidden;
    for (const char* name : six_programs) {
        if (std::filesystem::is_regular_file(here / name, failed)) {
            hidden.push_back((here / name).string());
        }
    }
    return hidden;
}
