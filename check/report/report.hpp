// The checker's report of the cases it ran: plain, per program and case, for a person (a line
// diff for text, both datagrams in hex, the exit status), or TAP 14 for a program that reads it.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/report/run_summary.hpp"

struct report_style {
    bool tap = false;
    bool colour = false;  // the verdicts in colour: for a terminal, never in TAP
    bool subtest = false; // TAP without its version line, to be indented as a subtest
};

// A difference as the plain report shows it, indented under its case.
std::string shown(const difference& found);

// What went wrong, where it is not a difference in what came out ("timed out after 10 s"), as it
// came, unescaped; "" where it is.
std::string message_of(const check_case& row, const case_outcome& outcome);

// Writes the report of `rows` (each a row of the table), whose outcomes are `outcomes`, in the same
// order, as `summary` counts them, the programs found where `located` says. Whether the report
// reached `out` is the caller's to see.
void write_report(std::FILE* out, const std::vector<const check_case*>& rows,
                  const std::vector<case_outcome>& outcomes, const folder_summary& summary,
                  const std::map<std::string, std::string>& located, report_style style);
