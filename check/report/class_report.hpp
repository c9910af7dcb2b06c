// The report of several folders checked in one run, a class's: each folder's report under its
// name, then a table of one line per folder; in TAP, each folder's report as a subtest.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/report/report.hpp"

struct folder_report {
    std::string folder;
    std::string not_checked{}; // why none of its cases ran; "" where they did
    std::map<std::string, std::string> located{};
    std::vector<case_outcome> outcomes{}; // one for each row, where it was checked
};

// Writes the class's report of `rows` for each of `folders`. Returns the run's status: 0 when
// every folder held every case, 2 when nothing could run at all, else 1.
int write_class_report(std::FILE* out, const std::vector<const check_case*>& rows,
                       const std::vector<folder_report>& folders, report_style style);
