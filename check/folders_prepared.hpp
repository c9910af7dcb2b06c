// The folders under test made ready before the first case starts: for each, where its programs
// are, what they start with and the sandbox they start in, which shows that folder alone.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "check/cases/case_programs.hpp"

struct folder_prepared {
    std::string folder; // as given; "" for the programs on PATH
    programs_under_test under;
    // Why none of its cases can run (no such folder, programs out of reach); "" where they can.
    std::string not_checked{};
};

// Each of `folders` made ready, in the same order, only the programs of `only` looked at (all six
// where it is empty), the folders `also_shown` shown in every sandbox beside the system's.
// `fatal`: why no folder can be checked here at all (no bubblewrap, no first process, a folder to
// show that is not there, views that failed half-made); "" where some can.
std::vector<folder_prepared> prepare_folders(const std::vector<std::string>& folders,
                                             const std::set<std::string>& only,
                                             const std::vector<std::string>& also_shown,
                                             std::string& fatal);
