// udp-pairs-check: runs this project's behaviour cases against six programs of anyone's, found in
// a folder or on PATH, each case in network, mount and PID namespaces of its own, and reports per
// program and case what differs, as the reader thinks of it: a line diff for text, both datagrams
// in hex, the exit status or signal.
//
// usage: udp-pairs-check [--level protocol|sound] [--only NAME]... [--tap] [DIR] | --help

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/command_line.hpp"
#include "check/containment/first_process_image.hpp"
#include "check/containment/nobody_view.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_probes.hpp"
#include "check/report/escaping.hpp"
#include "check/report/report.hpp"

namespace {

bool is_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Where PATH finds `name`, or "".
std::string on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string each;
    while (std::getline(folders, each, ':')) {
        if (!each.empty() && is_program(each + "/" + name)) {
            return each + "/" + name;
        }
    }
    return "";
}

// Each of the six in `folder`, or where PATH finds it when `folder` is empty, by name.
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
            continue;
        }
        if (std::string found = on_path(name); !found.empty()) {
            paths[name] = found;
        }
    }
    return paths;
}

// What `ask` says when run as uid and gid 65534, in a child, since this process stays root:
// the view of the files the programs get.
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

// As root, the programs run as uid and gid 65534, who must reach each one: the first that it
// cannot run, with why; "" where it can run them all.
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

// Of `files`, those uid 65534 can reach: the others it cannot run anyway, and a sandbox of its
// could not even hide them.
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

// The folders a sandbox shows: the folder under test as given and as it resolves; without one, the
// folder of each program as PATH found it. Never a folder that a program's link leads to: a link
// would then choose what of the host its sandboxes see (its /run, its /tmp).
std::vector<std::string> folders_shown(const std::string& folder,
                                       const std::map<std::string, std::string>& paths)
{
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
            show(std::filesystem::absolute(path, failed).lexically_normal().parent_path());
        }
    }
    return {folders.begin(), folders.end()};
}

// Each of the six in `folder` that leads out of it, a link to elsewhere, refused with where it
// leads: it would run what the folder does not hold.
std::map<std::string, difference> links_out(const std::string& folder,
                                            const std::map<std::string, std::string>& paths)
{
    std::map<std::string, difference> refused;
    std::error_code failed;
    const auto inside = std::filesystem::canonical(folder, failed);
    for (const auto& [name, path] : paths) {
        std::error_code unresolved;
        const auto target = std::filesystem::canonical(path, unresolved);
        const auto rest = target.lexically_relative(inside);
        if (failed || unresolved || rest.empty() || *rest.begin() == "..") {
            refused[name] = difference{"the program", "a file inside " + folder,
                                       "a link to " + target.string() + ", outside " + folder};
        }
    }
    return refused;
}

// The project's own programs where this checker is installed (or built), hidden from the sandboxes
// unless they are what is checked: a wrapper that runs them would borrow their verdict.
std::vector<std::string> own_programs_hidden(const std::string& folder)
{
    std::error_code failed;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", failed).parent_path();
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

// Everything a case needs before the first starts, into `under`: where each program is, what it
// starts with, and the sandbox it starts in. Returns "" or why no case can run (status 2).
std::string prepare(const std::string& folder, const std::set<std::string>& only,
                    programs_under_test& under)
{
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        return folder + ": no such folder";
    }
    under.paths = located(folder);
    std::erase_if(under.paths, [&](const auto& found) {
        return !only.empty() && !only.contains(found.first); // not run, so not looked at
    });
    if (!folder.empty()) {
        under.refused = links_out(folder, under.paths);
    }
    // What a user set around the checker must not change a verdict: each program gets this much
    // and no more. A UTF-8 locale, so that a runtime that asks for one (a JVM) prints the Chinese
    // lines as UTF-8; PATH, for a script's interpreter; HOME, which some runtimes want.
    under.starts.environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"};
    // However much a program prints, the report and the checker's memory stay small.
    under.starts.kept = std::size_t{64} * 1024;
    // No capability in the cases' namespaces: a program can neither leave them nor look into the
    // processes that judge it.
    under.starts.no_rights = true;
    // Beyond that, each program in a sandbox of its own: it sees the file system read-only, and
    // as root it is not root on the host either.
    sandbox box;
    box.bubblewrap = on_path("bwrap");
    if (box.bubblewrap.empty()) {
        return "bwrap not found on PATH: each program under test runs in a sandbox of "
               "bubblewrap's: install it (apt-get install bubblewrap)";
    }
    std::string missing;
    std::error_code failed;
    box.first_process = first_process_image(
        std::filesystem::read_symlink("/proc/self/exe", failed).parent_path(), missing);
    if (box.first_process < 0) {
        return missing;
    }
    box.folders = folders_shown(folder, under.paths);
    box.hidden = own_programs_hidden(folder);
    // Of those, only what a sandbox would show: its own /tmp, /var/tmp and /run hide the rest, and
    // hiding it there would put its path into them.
    std::erase_if(box.hidden, [&](const std::string& file) {
        const auto under_folder = [&](const std::string& above) {
            return file.starts_with(above + "/");
        };
        return std::any_of(private_folders.begin(), private_folders.end(), under_folder) &&
               std::none_of(box.folders.begin(), box.folders.end(), under_folder);
    });
    box.as_nobody = can_become_nobody();
    if (box.as_nobody && !folder.empty()) {
        // Where the kernel cannot, as before: the folder must be open to all.
        bool mounts_changed = false;
        const std::string why = show_to_nobody(folder, mounts_changed);
        if (!why.empty() && mounts_changed) {
            return "showing " + folder + " to uid 65534: " + why;
        }
    }
    if (box.as_nobody) {
        // What uid 65534 cannot reach (a build in /root, one the view covers) is out of its reach
        // already, and a sandbox of its could not even hide it.
        box.hidden = reached_by_nobody(box.hidden);
        if (const std::string why = unreachable_by_nobody(under.paths, under.refused);
            !why.empty()) {
            return "as root, it runs each program as uid and gid 65534 (nobody), who cannot run " +
                   why +
                   ": let all users read and enter the folder and the folders above it (chmod "
                   "a+rX), or copy it where they may, or run udp-pairs-check as a plain user";
        }
    }
    under.starts.sandboxed = box;
    return why_cases_cannot_run(under.starts);
}

// The rows to run: each program's together, in the order of `six_programs`, protocol rows first.
std::vector<std::size_t> selected(level wanted, const std::set<std::string>& only)
{
    std::vector<std::size_t> chosen;
    const auto& table = check_cases();
    for (const char* name : six_programs) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].program == std::string_view(name) &&
                (table[i].at == level::protocol || wanted == level::sound) &&
                (only.empty() || only.contains(name))) {
                chosen.push_back(i);
            }
        }
    }
    return chosen;
}

} // namespace

int main(int argc, char** argv)
{
    const command_line line = parse_command_line(argc, argv);
    if (line.help) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (!line.refused.empty()) {
        std::fprintf(stderr, "udp-pairs-check: %s\n%s", escaped(line.refused).c_str(), usage);
        return 2;
    }
    programs_under_test under;
    if (const std::string why = prepare(line.folder, line.only, under); !why.empty()) {
        // It may name a path of the user's or a program's, as the report does: escaped as there.
        std::fprintf(stderr, "udp-pairs-check: %s\n", escaped(why).c_str());
        return 2;
    }
    const std::vector<std::size_t> chosen = selected(line.wanted, line.only);
    const auto outcomes = run_cases(chosen, under, jobs_here());
    std::vector<const check_case*> rows;
    rows.reserve(chosen.size());
    for (std::size_t index : chosen) {
        rows.push_back(&check_cases()[index]);
    }
    const int status =
        write_report(stdout, rows, outcomes, under.paths,
                     {.tap = line.tap, .colour = !line.tap && isatty(STDOUT_FILENO) == 1});
    // The report is the result: one that did not reach standard output is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("udp-pairs-check: write");
        return 2;
    }
    return status;
}
