// udp-pairs-check: runs this project's behaviour cases against six programs of anyone's, found in
// a folder or on PATH, each case in network, mount and PID namespaces of its own, and reports per
// program and case what differs, as the reader thinks of it: a line diff for text, both datagrams
// in hex, the exit status or signal.
//
// usage: udp-pairs-check [--level protocol|sound] [--only NAME]... [--tap] [DIR] | --help

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "check/as_nobody.hpp"
#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/command_line.hpp"
#include "check/containment/first_process_image.hpp"
#include "check/containment/nobody_view.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_probes.hpp"
#include "check/programs_found.hpp"
#include "check/report/escaping.hpp"
#include "check/report/report.hpp"

namespace {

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
