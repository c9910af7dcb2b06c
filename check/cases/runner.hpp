// Runs the cases of a table, as many at once as the pace allows, each in network, mount and PID
// namespaces of its own (case_process.hpp), with a loopback that also carries the limited
// broadcast: whatever the programs under test do (hang, fork, flood their output, bind other
// ports), they are gone when the case ends, within its time bound, and nothing reaches the
// machine's own network.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "check/cases/case_programs.hpp"
#include "check/cases/case_report.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/pace.hpp"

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

// Runs `cases` (rows of `table`) with at most `jobs` at a time, each against `under`; the
// outcomes in the same order.
std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<std::size_t>& cases,
                                    const programs_under_test& under, unsigned jobs);
