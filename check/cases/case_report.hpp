// What a case's process tells the checker on its report pipe, both ends in one place: the case
// writes its verdict so, and the checker reads it strictly, since what ran in the case (a
// stranger's program among it) may have spoiled it.
#pragma once

#include <cstddef>
#include <string>

#include "check/cases/cases.hpp"

struct case_outcome {
    // `broken`: the case could not run, for the machine's reasons (its namespaces, a fork), which
    // no program under test could have caused. `lost`: its report did not come whole (malformed,
    // cut, too long, none): what ran in the case, its program among it, spoiled it; no verdict,
    // yet a failure of the program's.
    enum class kind { ok, differs, timed_out, not_found, broken, lost };
    kind is = kind::ok;
    difference first{}; // for `differs`; for `broken` and `lost`, `got` says what went wrong
};

// The most a report may be: a case keeps 64 KiB of each stream it reads, so one past this came
// from somewhere else too.
inline constexpr std::size_t report_limit = std::size_t{1024} * 1024;

// The report of a case that held.
std::string held_report();
// Of one that found `found`: a difference where the row's behaviour was reached or before it, as
// `found` says.
std::string differs_report(const difference& found);
// Of one that could not run, for the machine's reasons.
std::string broken_report(const difference& why);

// A case's report as its process sends it, taken strictly: anything but one whole report is
// `lost`, never a verdict.
case_outcome decoded_report(const std::string& message);

// The outcome of a report lost for `why`.
case_outcome lost_report(std::string why);
