// udp-pairs-check: runs this project's behaviour cases against six programs of anyone's, found in
// a folder (or several, a class's) or on PATH, each case in network, mount and PID namespaces of
// its own, and reports per program and case what differs, as the reader thinks of it: a line diff
// for text, both datagrams in hex, the exit status or signal; for a class, a table of its folders.
//
// usage: udp-pairs-check [--level protocol|sound] [--only NAME]... [--tap] [--junit FILE]
//                        [--jobs N] [--show FOLDER]... [--] [DIR...] | --help

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/command_line.hpp"
#include "check/folders_prepared.hpp"
#include "check/progress_line.hpp"
#include "check/report/class_report.hpp"
#include "check/report/escaping.hpp"
#include "check/report/junit.hpp"
#include "check/report/report.hpp"

namespace {

// The rows to run: each program's together, in the order of `six_programs`, protocol rows first.
std::vector<std::size_t> selected(const std::vector<check_case>& table, level wanted,
                                  const std::set<std::string>& only)
{
    std::vector<std::size_t> chosen;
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
    // A program may end before it reads what a case writes to its input: the write must fail
    // (EPIPE), not end the checker. Each program starts with the default action again.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        std::fprintf(stderr, "udp-pairs-check: signal(SIGPIPE): %s\n", std::strerror(errno));
        return 2;
    }
    const command_line line = parse_command_line(argc, argv);
    if (line.help) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (!line.refused.empty()) {
        std::fprintf(stderr, "udp-pairs-check: %s\n%s", escaped(line.refused).c_str(), usage);
        return 2;
    }
    // Opened before any case runs: a path that cannot be written ends the run before it starts.
    std::FILE* junit = nullptr;
    if (!line.junit.empty() && (junit = std::fopen(line.junit.c_str(), "we")) == nullptr) {
        std::fprintf(stderr, "udp-pairs-check: %s: %s\n", escaped(line.junit).c_str(),
                     std::strerror(errno));
        return 2;
    }
    const bool one = line.folders.size() <= 1;
    std::string fatal;
    const std::vector<folder_prepared> prepared =
        prepare_folders(line.folders.empty() ? std::vector<std::string>{""} : line.folders,
                        line.only, line.shown, fatal);
    if (fatal.empty() && one && !prepared.front().not_checked.empty()) {
        fatal = prepared.front().not_checked; // one folder: nothing can run
    }
    if (!fatal.empty()) {
        // It may name a path of the user's or a program's, as the report does: escaped as there.
        std::fprintf(stderr, "udp-pairs-check: %s\n", escaped(fatal).c_str());
        if (junit != nullptr) {
            // A CI that reads the file shows why, rather than an empty file it cannot parse.
            std::vector<folder_report> none;
            for (const std::string& folder :
                 line.folders.empty() ? std::vector<std::string>{""} : line.folders) {
                none.push_back({.folder = folder.empty() ? "PATH" : folder, .not_checked = fatal});
            }
            write_junit(junit, {}, none, summarised({}, none));
            std::fclose(junit);
        }
        return 2;
    }
    const std::vector<check_case>& table = check_cases();
    const std::vector<std::size_t> chosen = selected(table, line.wanted, line.only);
    std::vector<const check_case*> rows;
    rows.reserve(chosen.size());
    for (std::size_t index : chosen) {
        rows.push_back(&table[index]);
    }
    // Every folder's cases in one pool: they mostly wait, and a class's run as long as its
    // slowest case, not as its folders one after another. Each outcome goes back to its folder.
    std::vector<folder_report> folders;
    std::vector<case_run> runs;
    std::vector<std::size_t> folder_of_run;
    for (const folder_prepared& each : prepared) {
        folders.push_back({.folder = each.folder, .not_checked = each.not_checked});
        if (each.not_checked.empty()) {
            folders.back().located = each.under.paths;
            for (std::size_t index : chosen) {
                runs.push_back({index, &each.under});
                folder_of_run.push_back(folders.size() - 1);
            }
        }
    }
    std::vector<case_outcome> outcomes;
    {
        progress_line progress;
        outcomes = run_cases(table, runs,
                             line.jobs > 0 ? pace{.unbraked = line.jobs, .ceiling = line.jobs}
                                           : pace_here(),
                             std::ref(progress));
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        folders[folder_of_run[i]].outcomes.push_back(std::move(outcomes[i]));
    }
    const report_style style{.tap = line.tap, .colour = !line.tap && isatty(STDOUT_FILENO) == 1};
    const run_summary summary = summarised(rows, folders);
    if (one) {
        write_report(stdout, rows, folders.front().outcomes, summary.folders.front(),
                     folders.front().located, style);
    } else {
        write_class_report(stdout, rows, folders, summary, style);
    }
    if (junit != nullptr) {
        write_junit(junit, rows, folders, summary);
        // As the report: a result that did not reach its file is a failure (a full disk).
        const bool written = std::ferror(junit) == 0;
        if (std::fclose(junit) != 0 || !written) {
            std::fprintf(stderr, "udp-pairs-check: %s: %s\n", escaped(line.junit).c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    // The report is the result: one that did not reach standard output is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("udp-pairs-check: write");
        return 2;
    }
    return summary.status;
}
