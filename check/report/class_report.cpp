/*
 * Writes the report on a class: each folder's own report in turn, then a closing table with one
 * line for each folder. A folder's report is first written into a string, since TAP needs every
 * line of it indented beneath the folder. Entries are matched by index alone, so `summary.folders`
 * must run parallel to `folders`, and a folder's outcomes to `rows`.
 */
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
template <typename Write> std::string written(Write write)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    if (memory == nullptr) {
        return "";
    }
    write(memory);
    // The buffer and its size are sure to be up to date only after a flush or a close, so the
    // stream is closed before the string is made. The buffer outlives the stream and must be freed
    // here.
    std::fclose(memory);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

// One line of the class table: the counts at each level run, and the first case that failed.
std::string table_line(const std::vector<const check_case*>& rows, const folder_report& folder,
                       const folder_summary& summary)
{
    if (!summary.checked) {
        return "not checked: " + escaped(folder.not_checked);
    }
    std::string line;
    // Two levels give, say, "protocol 5 of 6, sound 2 of 3"; the comma goes before every level but
    // the first.
    for (const auto& [at, total] : summary.levels) {
        line += std::string(line.empty() ? "" : ", ") +
                (at == level::protocol ? "protocol " : "sound ") + std::to_string(total.held) +
                " of " + std::to_string(total.run);
    }
    // Tests whether there is an index, not its value: a failure of the very first case, index 0,
    // is named too.
    if (const auto n = summary.first_failed) {
        // What came out differs, as the report shows; anything else named here.
        const auto is = folder.outcomes[*n].is;
        line += "; first failed: " + std::string(rows[*n]->program) + ": " + rows[*n]->name +
                (is == case_outcome::kind::not_found   ? " (not found)"
                 : is == case_outcome::kind::timed_out ? " (timed out)"
                 : is == case_outcome::kind::broken    ? " (could not run)"
                 : is == case_outcome::kind::lost      ? " (no verdict)"
                                                       : "");
    }
    // Said separately, as the first case that failed may have failed in another way.
    if (summary.status == 2) {
        line += "; a case could not run";
    }
    return line;
}

} // namespace

void write_class_report(std::FILE* out, const std::vector<const check_case*>& rows,
                        const std::vector<folder_report>& folders, const run_summary& summary,
                        report_style style)
{
    if (style.tap) {
        // The plan counts folders, not cases: each folder is one test, and its cases are tests of
        // its subtest.
        std::fprintf(out, "TAP version 14\n1..%zu\n", folders.size());
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const folder_report& folder = folders[i];
        const folder_summary& counted = summary.folders[i];
        std::string report;
        if (counted.checked) {
            // A copy, since `style` itself still steers the lines around the folder's report.
            report_style alone = style;
            alone.subtest = style.tap;
            report = written([&](std::FILE* memory) {
                write_report(memory, rows, folder.outcomes, counted, folder.located, alone);
            });
        }
        if (style.tap) {
            std::fprintf(out, "# Subtest: %s\n", tap_name(folder.folder).c_str());
            std::istringstream lines(report);
            for (std::string line; std::getline(lines, line);) {
                // The four spaces make these lines a subtest, so that a TAP reader does not take
                // its cases for tests of the class. getline() has removed the newline, which is
                // put back here.
                std::fprintf(out, "    %s\n", line.c_str());
            }
            if (!counted.checked) {
                // A plan of no tests, so that the subtest is complete even without a report.
                std::fprintf(out, "    1..0\n");
            }
            std::fprintf(out, "%s %zu - %s\n", counted.status == 0 ? "ok" : "not ok", i + 1,
                         tap_name(folder.folder).c_str());
            if (!counted.checked) {
                // The indented block belongs to the test line just before it, so nothing may be
                // written between the two.
                std::fprintf(out, "  ---\n  message: %s\n  ...\n",
                             yaml_quoted("not checked: " + folder.not_checked).c_str());
            }
            continue;
        }
        std::fprintf(out, "%sfolder %s\n", i == 0 ? "" : "\n", escaped(folder.folder).c_str());
        if (!counted.checked) {
            std::fprintf(out, "  not checked: %s\n", escaped(folder.not_checked).c_str());
        }
        // Empty for a folder that was not checked. Written with fputs(), as a '%' in it is text
        // and not a format.
        std::fputs(report.c_str(), out);
    }
    // In TAP the closing table is made of comments, which do not count as results.
    const char* comment = style.tap ? "# " : "";
    if (!style.tap) {
        std::fputc('\n', out);
    }
    std::fprintf(out, "%sclass of %zu folders\n", comment, folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const bool ok = summary.folders[i].status == 0;
        // "ok" is padded to the width of "FAIL" so that the names line up; the padding is outside
        // the colour codes, which take no columns.
        const char* verdict = ok ? (style.colour ? "\033[32mok\033[0m  " : "ok  ")
                                 : (style.colour ? "\033[31mFAIL\033[0m" : "FAIL");
        std::fprintf(out, "%s  %s  %s: %s\n", comment, verdict, escaped(folders[i].folder).c_str(),
                     table_line(rows, folders[i], summary.folders[i]).c_str());
    }
    std::fprintf(out, "%sclass: %zu of %zu folders as expected\n", comment, summary.folders_held,
                 folders.size());
}
