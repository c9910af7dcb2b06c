// The programs under test as a case starts them: where each is and how it starts, and a server
// once it holds its port.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "check/cases/case_context.hpp"
#include "check/cases/verdicts.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_policy.hpp"

// What the cases run against: where each of the six is, by name (a program not here was not
// found), and how each starts.
struct programs_under_test {
    std::map<std::string, std::string> paths{};
    start_policy starts{};
    // Of those found, the ones that may not run, with why (a link that leads out of the folder
    // under test): each of their cases fails so, unrun.
    std::map<std::string, difference> refused{};

    // Where `name` is; "" where it was not found.
    std::string path_of(const char* name) const;
};

// Whether `run` holds port 8000 within `limit`; false at once once it has ended.
bool holds_port(process& run, std::chrono::milliseconds limit);

// The same as a verdict: nothing, or that the port was not held, with how the program had ended.
result port_held(process& run, std::chrono::seconds limit);

// A server under test, once it holds port 8000; its standard output on a pseudo-terminal unless
// `out` says otherwise, as on a console: line-buffered there.
process& started_server(case_context& the_case, const char* name, output_to out = output_to::pty,
                        std::size_t pipe_bytes = 0);

// Starts the server, and compares its first line, read as it comes.
result binds(case_context& the_case, const char* name, process*& server);
