#include "check/report/report.hpp"

#include <algorithm>

#include "check/report/escaping.hpp"

namespace {

// As the report shows a field of a difference: datagrams in hex, the rest as text.
std::string field_shown(const difference& found, const std::string& field)
{
    return found.shown == difference::kind::bytes ? hex(field) : field;
}

// What went wrong, where it is not a difference in what came out; "" where it is.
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
    if (row.at == level::sound) {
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
    if (row.at == level::sound) {
        std::fprintf(out, "      without it: %s\n", row.reason);
    }
}

} // namespace

std::string shown(const difference& found)
{
    // What a case names may hold what the program wrote (its standard error's first lines).
    std::string out = "      " + escaped(found.what) + ":\n";
    if (found.shown == difference::kind::bytes) {
        out += "        expected  " + hex(found.expected) + "\n";
        out += "        got       " + hex(found.got) + "\n";
    } else if (found.shown == difference::kind::text) {
        // The lines both share, then what the case expects (-) and what came (+) from there.
        auto expected = lines_of(found.expected);
        auto got = lines_of(found.got);
        std::size_t same = 0;
        while (same < expected.size() && same < got.size() && expected[same] == got[same]) {
            out += "          " + escaped(expected[same]) + "\n";
            ++same;
        }
        for (std::size_t i = same; i < expected.size(); ++i) {
            out += "        - " + escaped(expected[i]) + "\n";
        }
        for (std::size_t i = same; i < got.size(); ++i) {
            out += "        + " + escaped(got[i]) + "\n";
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

int write_report(std::FILE* out, const std::vector<const check_case*>& rows,
                 const std::vector<case_outcome>& outcomes,
                 const std::map<std::string, std::string>& located, report_style style)
{
    std::map<level, std::pair<int, int>> totals; // as expected, run
    if (style.tap) {
        std::fprintf(out, "TAP version 14\n1..%zu\n", rows.size());
    }
    std::string program;
    std::pair<int, int> of_program{};
    auto close_program = [&] {
        if (!program.empty() && !style.tap) {
            std::fprintf(out, "  %s: %d of %d as expected\n", program.c_str(), of_program.first,
                         of_program.second);
        }
    };
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const check_case& row = *rows[n];
        const bool ok = outcomes[n].is == case_outcome::kind::ok;
        auto& total = totals[row.at];
        total.second += 1;
        total.first += ok ? 1 : 0;
        if (style.tap) {
            write_tap_case(out, n + 1, row, outcomes[n]);
            continue;
        }
        if (program != row.program) {
            close_program();
            program = row.program;
            of_program = {};
            const auto found = located.find(program);
            std::fprintf(out, "%s (%s)\n", program.c_str(),
                         found != located.end() ? escaped(found->second).c_str() : "not found");
        }
        of_program.second += 1;
        of_program.first += ok ? 1 : 0;
        write_plain_case(out, row, outcomes[n], style);
    }
    close_program();
    bool all = true;
    for (const auto& [at, total] : totals) {
        all = all && total.first == total.second;
        std::fprintf(out, "%s%s: %d of %d as expected\n", style.tap ? "# " : "", level_name(at),
                     total.first, total.second);
    }
    // A case that could not run gave no verdict at all, whatever the others say.
    const bool any_broken =
        std::any_of(outcomes.begin(), outcomes.end(), [](const case_outcome& outcome) {
            return outcome.is == case_outcome::kind::broken;
        });
    return any_broken ? 2 : all ? 0 : 1;
}
