// How the checker starts a program: in a sandbox of bubblewrap's of its own, as the start policy
// says, with the streams and the start its case asks for. A policy without a sandbox starts
// programs by its `direct` start, which only the tests give.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "check/harness/process.hpp"
#include "check/harness/start_policy.hpp"
#include "check/harness/stream_set.hpp"

struct program_launch {
    std::string path;
    std::vector<std::string> arguments{};
    output_to out = output_to::pty;
    bool stdin_pipe = false;    // else stdin is /dev/null
    bool ignore_sighup = false; // started with SIGHUP ignored, as under nohup
    // Standard descriptors (0, 1, 2) the program starts without, as after `<&-` or `>&-`; what
    // would have been read there stays empty.
    std::vector<int> closed{};
    // For `pipe`: its capacity in bytes (F_SETPIPE_SZ, a page at least); 0: the kernel's own.
    std::size_t pipe_bytes = 0;
};

// The program of `how` started in the policy's sandbox, once it runs (or its exec failed). Throws
// sandbox_failure where the sandbox did not start, and runtime_error where this machine failed.
process::started start_in_sandbox(const program_launch& how, const start_policy& policy);

// The program of `how` started as `policy` says: in its sandbox, or else by its direct start.
std::unique_ptr<process> start_program(const program_launch& how, const start_policy& policy);
