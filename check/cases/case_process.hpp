// A case's process tree: a child of the checker's that takes the case's namespaces and forks the
// first process of its PID namespace, which runs the case and writes its report; both end with
// the checker (by their parent-death signal) whatever happens.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <sys/types.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/containment/descriptor.hpp"

// A case started: where in the run it is, its process, the read end of its report and what came
// on it so far, and when its bound runs out.
struct running_case {
    std::size_t slot = 0;
    pid_t pid = -1;
    descriptor report{}; // not open: it could not be started (errno says why)
    std::string message{};
    std::chrono::steady_clock::time_point deadline{};
};

// Starts `which` against `under`, as the `slot`th case of the run.
running_case start_case(const check_case& which, const programs_under_test& under,
                        std::size_t slot);

// In a child: killed with SIGKILL when `parent` ends, and ended at once where it has already.
void die_with_parent(pid_t parent);
