// The words and the environment a program starts with, as a start makes them before it forks:
// between fork and exec a child may not allocate.
#pragma once

#include <string>
#include <vector>

#include "check/harness/start_policy.hpp"

struct program_command {
    // The emulator's words first, where the policy says the program needs one; then `path` and
    // `arguments`. The environment is the policy's, or this process's own, and `added` after it.
    program_command(const start_policy& policy, const std::string& path,
                    const std::vector<std::string>& arguments,
                    const std::vector<std::string>& added = {});

    std::vector<std::string> words;
    std::vector<std::string> variables;
};

// `strings` as exec takes them, ending in a null pointer; valid while `strings` is unchanged.
std::vector<char*> exec_list(std::vector<std::string>& strings);
