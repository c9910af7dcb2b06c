// What a case's body works with: the programs under test, the programs it has started, which stay
// with the case until it ends, so that whoever reads the case's outcome can look at each, and the
// row's deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "check/harness/process.hpp"
#include "check/harness/sandboxed_start.hpp"

struct programs_under_test; // case_programs.hpp

class case_context {
public:
    case_context(const programs_under_test& under, std::chrono::steady_clock::time_point deadline)
        : under_(under), deadline_(deadline)
    {
    }
    case_context(const case_context&) = delete;
    case_context& operator=(const case_context&) = delete;

    const programs_under_test& under() const { return under_; }
    // Where the program `name` is; "" where it was not found.
    std::string path_of(const char* name) const;
    // Started as the programs under test start, and kept until the case ends.
    process& start(const program_launch& how);
    // The programs started so far, in the order they were.
    const std::vector<std::unique_ptr<process>>& started() const { return started_; }
    // When the row's bound runs out, and the runner ends the case: the one deadline its waits
    // are to draw on.
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

private:
    const programs_under_test& under_;
    std::vector<std::unique_ptr<process>> started_;
    std::chrono::steady_clock::time_point deadline_;
};
