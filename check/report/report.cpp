#include "check/report/report.hpp"

#include <algorithm>

#include "check/harness/hex.hpp"
#include "check/report/escaping.hpp"

namespace {

// As the report shows a field of a difference: datagrams in hex, the rest as text.
std::string field_shown(const difference& found, const std::string& field)
{
    return found.shown == difference::kind::bytes ? hex(field) : field;
}

} // namespace

std::string message_of(const check_case& row, const case_outcome& outcome)
{
    switch (outcome.is) {
    case case_outcome::kind::ok:
    case case_outcome::kind::differs:
        return "";
    case case_outcome::kind::timed_out:
        return "timed out after " + std::to_string(row.bound) + " s";
    case case_outcome::kind::not_found:
        return "not found";
    case case_outcome::kind::broken:
        return "the case could not run: " + outcome.first.what + ": " + outcome.first.got;
    case case_outcome::kind::lost:
        return "the case gave no verdict: " + outcome.first.what + ": " + outcome.first.got;
    }
    return "";
}

namespace {

// Whether a failed sound row says what goes wrong without its behaviour: where it saw the program
// get there and fail it, or where the case ran out of time (a program that never ends, a stop
// that never comes), not where the program never got so far.
bool claims_its_reason(const check_case& row, const case_outcome& outcome)
{
    return row.at == level::sound &&
           ((outcome.is == case_outcome::kind::differs && outcome.first.reached) ||
            outcome.is == case_outcome::kind::timed_out);
}

const char* level_name(level at) { return at == level::protocol ? "protocol" : "sound"; }

void write_tap_case(std::FILE* out, std::size_t number, const check_case& row,
                    const case_outcome& outcome)
{
    const bool ok = outcome.is == case_outcome::kind::ok;
    std::fprintf(out, "%s %zu - %s: %s (%s)\n", ok ? "ok" : "not ok", number, row.program, row.name,
                 level_name(row.at));
    if (ok) {
        return;
    }
    std::fprintf(out, "  ---\n");
    if (outcome.is == case_outcome::kind::differs) {
        std::fprintf(out, "  what: %s\n  expected: %s\n  got: %s\n",
                     yaml_quoted(outcome.first.what).c_str(),
                     yaml_quoted(field_shown(outcome.first, outcome.first.expected)).c_str(),
                     yaml_quoted(field_shown(outcome.first, outcome.first.got)).c_str());
    } else {
        std::fprintf(out, "  message: %s\n", yaml_quoted(message_of(row, outcome)).c_str());
    }
    if (claims_its_reason(row, outcome)) {
        std::fprintf(out, "  why: %s\n", yaml_quoted(row.reason).c_str());
    }
    std::fprintf(out, "  ...\n");
}

void write_plain_case(std::FILE* out, const check_case& row, const case_outcome& outcome,
                      report_style style)
{
    const bool ok = outcome.is == case_outcome::kind::ok;
    const char* good = style.colour ? "\033[32mok\033[0m  " : "ok  ";
    const char* bad = style.colour ? "\033[31mFAIL\033[0m" : "FAIL";
    std::fprintf(out, "  %s  %s%s\n", ok ? good : bad, row.at == level::sound ? "[sound] " : "",
                 row.name);
    if (ok) {
        return;
    }
    const std::string detail = outcome.is == case_outcome::kind::differs
                                   ? shown(outcome.first)
                                   : "      " + escaped(message_of(row, outcome)) + "\n";
    std::fputs(detail.c_str(), out);
    if (claims_its_reason(row, outcome)) {
        std::fprintf(out, "      without it: %s\n", row.reason);
    }
}

// The columns a line takes on a terminal: East Asian wide characters two, the rest one each (what
// the report shows is valid UTF-8 with no control).
std::size_t columns(const std::string& text)
{
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        const bool wide =
            (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
            (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
            (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
            (point >= 0xFFE0 && point <= 0xFFE6);
        width += wide ? 2 : 1;
        at += length;
    }
    return width;
}

// Under a line that came where `expected` was wanted, carets beneath the part of it that differs:
// what lies between the two lines' common start and common end.
std::string marked(const std::string& expected, const std::string& got)
{
    auto starts_char = [](const std::string& text, std::size_t at) {
        return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    std::size_t start = 0;
    while (start < expected.size() && start < got.size() && expected[start] == got[start]) {
        ++start;
    }
    while (start > 0 && !starts_char(got, start)) {
        --start;
    }
    std::size_t end = 0; // bytes both end with, after `start`
    while (end < expected.size() - start && end < got.size() - start &&
           expected[expected.size() - 1 - end] == got[got.size() - 1 - end]) {
        ++end;
    }
    while (end > 0 && !starts_char(got, got.size() - end)) {
        --end;
    }
    const std::size_t changed = columns(got.substr(start, got.size() - end - start));
    return "          " + std::string(columns(got.substr(0, start)), ' ') +
           std::string(std::max<std::size_t>(changed, 1), '^') + "\n";
}

// A datagram as a student reads it: its length and its bytes in hex, and where it is text (but
// perhaps for a zero byte or a line end at its end, the usual slips), that text too.
std::string datagram_shown(const std::string& bytes)
{
    if (bytes.empty()) {
        return "(empty)";
    }
    std::string out =
        std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ") + hex(bytes);
    const std::size_t end = bytes.find_last_not_of(std::string("\0\n", 2));
    const std::string text = end == std::string::npos ? std::string() : bytes.substr(0, end + 1);
    if (!text.empty() && escaped(text) == text) {
        out += "  \"" + escaped(bytes) + "\"";
    }
    return out;
}

} // namespace

std::string shown(const difference& found)
{
    // What a case names may hold what the program wrote (its standard error's first lines).
    std::string out = "      " + escaped(found.what) + ":\n";
    if (found.shown == difference::kind::bytes) {
        out += "        expected  " + datagram_shown(found.expected) + "\n";
        out += "        got       " + datagram_shown(found.got) + "\n";
    } else if (found.shown == difference::kind::text) {
        // The lines both share, then what the case expects (-) and what came (+) from there.
        auto expected = lines_of(found.expected);
        auto got = lines_of(found.got);
        std::size_t same = 0;
        while (same < expected.size() && same < got.size() && expected[same] == got[same]) {
            out += "          " + escaped(expected[same]) + "\n";
            ++same;
        }
        if (expected.size() == got.size()) {
            // As many lines as wanted: each that differs above the one that came, the change
            // marked.
            for (std::size_t i = same; i < expected.size(); ++i) {
                const std::string wanted = escaped(expected[i]);
                const std::string came = escaped(got[i]);
                if (wanted == came) {
                    out += "          " + wanted + "\n";
                    continue;
                }
                out += "        - " + wanted + "\n";
                out += "        + " + came + "\n";
                out += marked(wanted, came);
            }
        } else {
            for (std::size_t i = same; i < expected.size(); ++i) {
                out += "        - " + escaped(expected[i]) + "\n";
            }
            for (std::size_t i = same; i < got.size(); ++i) {
                out += "        + " + escaped(got[i]) + "\n";
            }
        }
        if (expected.empty() && got.empty()) {
            out += "        (both empty, yet they differ)\n";
        }
    } else {
        out += "        expected  " + escaped(found.expected) + "\n";
        out += "        got       " + escaped(found.got) + "\n";
    }
    return out;
}

void write_report(std::FILE* out, const std::vector<const check_case*>& rows,
                  const std::vector<case_outcome>& outcomes, const folder_summary& summary,
                  const std::map<std::string, std::string>& located, report_style style)
{
    if (style.tap) {
        std::fprintf(out, "%s1..%zu\n", style.subtest ? "" : "TAP version 14\n", rows.size());
    }
    std::string program;
    auto close_program = [&] {
        if (!program.empty() && !style.tap) {
            const tally& of_program = summary.programs.at(program);
            std::fprintf(out, "  %s: %d of %d as expected\n", program.c_str(), of_program.held,
                         of_program.run);
        }
    };
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const check_case& row = *rows[n];
        if (style.tap) {
            write_tap_case(out, n + 1, row, outcomes[n]);
            continue;
        }
        if (program != row.program) {
            close_program();
            program = row.program;
            const auto found = located.find(program);
            std::fprintf(out, "%s (%s)\n", program.c_str(),
                         found != located.end() ? escaped(found->second).c_str() : "not found");
        }
        write_plain_case(out, row, outcomes[n], style);
    }
    close_program();
    for (const auto& [at, total] : summary.levels) {
        std::fprintf(out, "%s%s: %d of %d as expected\n", style.tap ? "# " : "", level_name(at),
                     total.held, total.run);
    }
}
