// Runs a case of the table in network, mount and PID namespaces of its own, with a loopback that
// also carries the limited broadcast: whatever the programs under test do (hang, fork, flood their
// output, bind other ports), they are gone when the case ends, within its time bound, and nothing
// reaches the machine's own network.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/pace.hpp"
#include "check/harness/start_policy.hpp"

struct case_outcome {
    // `broken`: the case could not run, for the machine's reasons (its namespaces, a fork), which
    // no program under test could have caused. `lost`: its report did not come whole (malformed,
    // cut, too long, none): what ran in the case, its program among it, spoiled it; no verdict,
    // yet a failure of the program's.
    enum class kind { ok, differs, timed_out, not_found, broken, lost };
    kind is = kind::ok;
    difference first{}; // for `differs`; for `broken` and `lost`, `got` says what went wrong
};

// A case's report as its process sends it, taken strictly: anything but one whole report is
// `lost`, never a verdict.
case_outcome decoded_report(const std::string& message);

// Why no case can run here (no namespace can be made, no program can start as `policy` says),
// with the remedy; "" where they can.
std::string why_cases_cannot_run(const start_policy& policy);

// One case to run: a row of a table, against one set of programs.
struct case_run {
    std::size_t row = 0;
    const programs_under_test* under = nullptr;
};

// Told now and then how far a run has got: cases done, running, in all.
using progress_shown = std::function<void(std::size_t, std::size_t, std::size_t)>;

// Runs each of `cases` (rows of `table`) at the pace `speed`, the outcomes in the same order,
// telling `progress` (where there is one) as it goes. Cases of different sets run side by side,
// each knowing only its own.
std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<case_run>& cases, pace speed,
                                    const progress_shown& progress);

// The same with `jobs` at a time, neither more nor fewer for how busy the processors are.
std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<case_run>& cases, unsigned jobs);

// Runs `cases` (indexes into check_cases()) with at most `jobs` at a time, each against `under`;
// the outcomes in the same order.
std::vector<case_outcome> run_cases(const std::vector<std::size_t>& cases,
                                    const programs_under_test& under, unsigned jobs);

// The same for a table of one's own.
std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<std::size_t>& cases,
                                    const programs_under_test& under, unsigned jobs);
