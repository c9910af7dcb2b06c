#include "check/report/class_report.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "check/report/escaping.hpp"

namespace {

// A folder's name in TAP: escaped, and a '#' escaped too, so that no folder's name can make a
// directive of its line (a "# SKIP" that would turn its failure into a pass).
std::string tap_name(const std::string& folder) { return escaped(folder, '#'); }

// `write` into a string: a folder's report, written as alone, to be placed.
template <typename Write> std::string written(Write write, int& status)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    if (memory == nullptr) {
        status = 2;
        return "";
    }
    status = write(memory);
    std::fclose(memory);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

// One line of the class table: the counts at each level run, and the first case that failed.
std::string table_line(const std::vector<const check_case*>& rows, const folder_report& folder,
                       int status)
{
    if (!folder.not_checked.empty()) {
        return "not checked: " + escaped(folder.not_checked);
    }
    std::map<level, std::pair<int, int>> totals;
    std::string first;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const bool ok = folder.outcomes[n].is == case_outcome::kind::ok;
        totals[rows[n]->at].first += ok ? 1 : 0;
        totals[rows[n]->at].second += 1;
        if (!ok && first.empty()) {
            // What came out differs, as the report shows; anything else named here.
            const auto is = folder.outcomes[n].is;
            first = std::string(rows[n]->program) + ": " + rows[n]->name +
                    (is == case_outcome::kind::not_found   ? " (not found)"
                     : is == case_outcome::kind::timed_out ? " (timed out)"
                     : is == case_outcome::kind::broken    ? " (could not run)"
                     : is == case_outcome::kind::lost      ? " (no verdict)"
                                                           : "");
        }
    }
    std::string line;
    for (const auto& [at, total] : totals) {
        line += std::string(line.empty() ? "" : ", ") +
                (at == level::protocol ? "protocol " : "sound ") + std::to_string(total.first) +
                " of " + std::to_string(total.second);
    }
    if (!first.empty()) {
        line += "; first failed: " + first;
    }
    if (status == 2) {
        line += "; a case could not run";
    }
    return line;
}

// Whether any case of `folder` ran and gave a verdict.
bool any_ran(const folder_report& folder)
{
    return folder.not_checked.empty() &&
           std::any_of(folder.outcomes.begin(), folder.outcomes.end(), [](const auto& outcome) {
               return outcome.is != case_outcome::kind::broken;
           });
}

} // namespace

int write_class_report(std::FILE* out, const std::vector<const check_case*>& rows,
                       const std::vector<folder_report>& folders, report_style style)
{
    std::vector<int> statuses;
    if (style.tap) {
        std::fprintf(out, "TAP version 14\n1..%zu\n", folders.size());
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const folder_report& folder = folders[i];
        int status = 2;
        std::string report;
        if (folder.not_checked.empty()) {
            report_style alone = style;
            alone.subtest = style.tap;
            report = written(
                [&](std::FILE* memory) {
                    return write_report(memory, rows, folder.outcomes, folder.located, alone);
                },
                status);
        }
        statuses.push_back(status);
        if (style.tap) {
            std::fprintf(out, "# Subtest: %s\n", tap_name(folder.folder).c_str());
            std::istringstream lines(report);
            for (std::string line; std::getline(lines, line);) {
                std::fprintf(out, "    %s\n", line.c_str());
            }
            if (!folder.not_checked.empty()) {
                std::fprintf(out, "    1..0\n");
            }
            std::fprintf(out, "%s %zu - %s\n", status == 0 ? "ok" : "not ok", i + 1,
                         tap_name(folder.folder).c_str());
            if (!folder.not_checked.empty()) {
                std::fprintf(out, "  ---\n  message: %s\n  ...\n",
                             yaml_quoted("not checked: " + folder.not_checked).c_str());
            }
            continue;
        }
        std::fprintf(out, "%sfolder %s\n", i == 0 ? "" : "\n", escaped(folder.folder).c_str());
        if (!folder.not_checked.empty()) {
            std::fprintf(out, "  not checked: %s\n", escaped(folder.not_checked).c_str());
        }
        std::fputs(report.c_str(), out);
    }
    const auto held = static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 0));
    const char* comment = style.tap ? "# " : "";
    if (!style.tap) {
        std::fputc('\n', out);
    }
    std::fprintf(out, "%sclass of %zu folders\n", comment, folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool ok = statuses[i] == 0;
        const char* verdict = ok ? (style.colour ? "\033[32mok\033[0m  " : "ok  ")
                                 : (style.colour ? "\033[31mFAIL\033[0m" : "FAIL");
        std::fprintf(out, "%s  %s  %s: %s\n", comment, verdict, escaped(folders[i].folder).c_str(),
                     table_line(rows, folders[i], statuses[i]).c_str());
    }
    std::fprintf(out, "%sclass: %zu of %zu folders as expected\n", comment, held, folders.size());
    if (held == folders.size()) {
        return 0;
    }
    return std::any_of(folders.begin(), folders.end(), any_ran) ? 1 : 2;
}
