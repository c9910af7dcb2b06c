// The report of several folders checked in one run, a class's: each folder's report under its
// name, then a table of one line per folder; in TAP, each folder's report as a subtest.
#pragma once

#include <cstdio>
#include <vector>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/report/report.hpp"
#include "check/report/run_summary.hpp"

// Writes the class's report of `rows` for each of `folders`, as `summary` counts them.
void write_class_report(std::FILE* out, const std::vector<const check_case*>& rows,
                        const std::vector<folder_report>& folders, const run_summary& summary,
                        report_style style);
