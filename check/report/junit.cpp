#include "check/report/junit.hpp"

#include <string>

#include "check/report/escaping.hpp"
#include "check/report/report.hpp"

namespace {

// Text as XML 1.0 holds it in an attribute or an element: the markup's five as references.
std::string markup_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// What came from outside the checker, as XML 1.0 holds it: escaped as the report escapes it
// first, so that no control byte (which XML 1.0 cannot hold at all, even as a reference) and
// nothing but UTF-8 is left.
std::string xml_text(const std::string& text) { return markup_escaped(escaped(text)); }

std::string suite_name(const folder_report& folder, const char* program)
{
    return folder.folder.empty() ? std::string(program) : folder.folder + ": " + program;
}

void write_suite(std::FILE* out, const std::vector<const check_case*>& rows,
                 const folder_report& folder, const folder_summary& summary, const char* program)
{
    const auto counted = summary.programs.find(program);
    if (counted == summary.programs.end()) {
        return;
    }
    const tally& cases = counted->second;
    // A case that could not run is an error, not a failure as well.
    const std::string name = xml_text(suite_name(folder, program));
    std::fprintf(out,
                 "  <testsuite name=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
                 "skipped=\"0\">\n",
                 name.c_str(), cases.run, cases.run - cases.held - cases.broken, cases.broken);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const check_case& row = *rows[n];
        if (row.program != std::string(program)) {
            continue;
        }
        const case_outcome& outcome = folder.outcomes[n];
        const std::string title =
            xml_text(std::string(row.name) + (row.at == level::sound ? " (sound)" : " (protocol)"));
        std::fprintf(out, "    <testcase classname=\"%s\" name=\"%s\"", name.c_str(),
                     title.c_str());
        if (outcome.is == case_outcome::kind::ok) {
            std::fputs("/>\n", out);
            continue;
        }
        const char* element = outcome.is == case_outcome::kind::broken ? "error" : "failure";
        const bool differs = outcome.is == case_outcome::kind::differs;
        // The message a line, the difference below it as the plain report shows it.
        const std::string message = differs ? outcome.first.what : message_of(row, outcome);
        const std::string detail = differs ? shown(outcome.first) : escaped(message) + "\n";
        std::fprintf(out, ">\n      <%s message=\"%s\">%s</%s>\n    </testcase>\n", element,
                     xml_text(message).c_str(), markup_escaped(detail).c_str(), element);
    }
    std::fputs("  </testsuite>\n", out);
}

} // namespace

void write_junit(std::FILE* out, const std::vector<const check_case*>& rows,
                 const std::vector<folder_report>& folders, const run_summary& summary)
{
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"udp-pairs-check\">\n", out);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const folder_report& folder = folders[i];
        if (!summary.folders[i].checked) {
            // Not checked: a suite of one case that failed, so that CI counts the folder.
            const std::string name = xml_text(folder.folder);
            std::fprintf(out,
                         "  <testsuite name=\"%s\" tests=\"1\" failures=\"1\" errors=\"0\" "
                         "skipped=\"0\">\n    <testcase classname=\"%s\" name=\"checked\">\n"
                         "      <failure message=\"not checked\">%s</failure>\n"
                         "    </testcase>\n  </testsuite>\n",
                         name.c_str(), name.c_str(),
                         xml_text("not checked: " + folder.not_checked).c_str());
            continue;
        }
        for (const char* program : six_programs) {
            write_suite(out, rows, folder, summary.folders[i], program);
        }
    }
    std::fputs("</testsuites>\n", out);
}
