// The report as JUnit XML, which a course's CI shows (GitLab, Jenkins, a grading server): a test
// suite per folder and program, a test case per case, a failure with its difference.
#pragma once

#include <cstdio>
#include <vector>

#include "check/cases/cases.hpp"
#include "check/report/run_summary.hpp"

// Writes the JUnit XML of `rows` for each of `folders` (one without a name: the programs on PATH).
void write_junit(std::FILE* out, const std::vector<const check_case*>& rows,
                 const std::vector<folder_report>& folders, const run_summary& summary);
