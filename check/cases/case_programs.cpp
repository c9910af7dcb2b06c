/*
 * Finds programs by name and waits until a started one holds port 8000. port_held turns a failed
 * wait into a verdict, while started_server goes on regardless, so binds shows the failure through
 * the first line.
 */
#include "check/cases/case_programs.hpp"

#include <chrono>
#include <string>

#include "check/harness/watch.hpp"

using namespace std::chrono_literals;

std::string programs_under_test::path_of(const char* name) const
{
    auto found = paths.find(name);
    return found == paths.end() ? std::string() : found->second;
}

bool holds_port(process& run, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waiting in 100 ms slices lets an early exit end the wait; the limit may be overrun by about
    // a slice.
    while (!wait_until_port_bound(run.pid(), 100ms)) {
        if (run.wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
    return true;
}

result port_held(process& run, std::chrono::seconds limit)
{
    if (holds_port(run, limit)) {
        return std::nullopt;
    }
    return with_how_it_ended(
        plain_differs("port 8000", "held",
                      "not held within " + std::to_string(limit.count()) + " s"),
        run);
}

process& started_server(case_context& the_case, const char* name, output_to out,
                        std::size_t pipe_bytes)
{
    process& server =
        the_case.start({.path = the_case.path_of(name), .out = out, .pipe_bytes = pipe_bytes});
    // The result is dropped: after 5 s without the port, the caller still gets the server.
    holds_port(server, 5s);
    return server;
}

result binds(case_context& the_case, const char* name, process*& server)
{
    server = &started_server(the_case, name);
    // No line counts as empty text, hence a difference.
    return with_how_it_ended(
        text_differs("standard output", "bind success\n", server->read_line().value_or("")),
        *server);
}
