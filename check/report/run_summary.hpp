// What a run came to, counted once from its outcomes: per folder, program and level, each
// folder's first failure and status, and the run's exit status. The plain report, TAP, the class
// table and JUnit each render it, and none counts on its own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"

// The cases of a group: as expected, run, and of those run, the ones that could not run at all.
struct tally {
    int held = 0;
    int run = 0;
    int broken = 0;
};

struct folder_report {
    std::string folder;
    std::string not_checked{}; // why none of its cases ran; "" where they did
    std::map<std::string, std::string> located{};
    std::vector<case_outcome> outcomes{}; // one for each row, where it was checked
};

struct folder_summary {
    bool checked = false;
    std::map<std::string, tally> programs{};
    std::map<level, tally> levels{};
    // Its first case that did not hold, by its place among the rows, in the order they ran.
    std::optional<std::size_t> first_failed{};
    bool any_broken = false; // a case could not run: no verdict, for the machine's reasons
    bool any_ran = false;    // a case ran and gave a verdict
    // As a run of this folder alone ends: 0 when every case held, 2 when it was not checked or a
    // case could not run, else 1 (a lost report among them).
    int status = 2;
};

struct run_summary {
    std::vector<folder_summary> folders;
    std::size_t folders_held = 0;
    // One folder: its own status. A class: 0 when every folder held every case, 2 when nothing
    // could run at all, else 1.
    int status = 2;
};

folder_summary summarised(const std::vector<const check_case*>& rows,
                          const std::vector<case_outcome>& outcomes);
run_summary summarised(const std::vector<const check_case*>& rows,
                       const std::vector<folder_report>& folders);
