#include "check/cases/bodies.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/servers.hpp"
#include "check/harness/hex.hpp"
#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"

using namespace std::chrono_literals;

result server_binds(case_context& the_case, const server_kind& kind)
{
    process* server = nullptr;
    return binds(the_case, kind.program, server);
}

// Asks for each of `numbers` in turn: each reply must be the kind's, from 127.0.0.1:8000, and the
// log two lines an exchange.
result server_answers(case_context& the_case, const server_kind& kind,
                      std::initializer_list<std::int32_t> numbers)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return differs;
    }
    udp_peer client;
    std::string log;
    for (std::int32_t number : numbers) {
        auto reply = client.ask(number_bytes(number), 2s);
        if (auto differs = datagram_is("the reply to " + std::to_string(number),
                                       kind.reply(number, 4), reply)) {
            return with_how_it_ended(differs, *server);
        }
        if (auto differs = plain_differs("where the reply came from", "127.0.0.1:8000",
                                         text_of(reply->from))) {
            return differs;
        }
        log += kind.log(client, 4, number);
    }
    return text_differs("standard output", log, printed(*server));
}

// A request of other than 4 bytes after `first`: the receive takes at most 4 bytes, and a shorter
// one overwrites only the leading bytes of the number, which is set once and never reset.
result server_takes(case_context& the_case, const server_kind& kind, const std::string& request,
                    std::int32_t first)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return differs;
    }
    udp_peer client;
    if (auto reply = client.ask(number_bytes(first), 2s); !reply) {
        return datagram_is("the reply to the first request", kind.reply(first, 4), reply);
    }
    const std::size_t taken = std::min<std::size_t>(request.size(), 4);
    const std::int32_t number = overwritten(first, request.substr(0, taken));
    auto reply = client.ask(request, 2s);
    if (auto differs = datagram_is("the reply to the datagram " + hex(request) + ", sent after " +
                                       std::to_string(first),
                                   kind.reply(number, taken), reply)) {
        return differs;
    }
    return text_differs("standard output",
                        kind.log(client, 4, first) + kind.log(client, taken, number),
                        printed(*server));
}

result server_bind_refused(case_context& the_case, const server_kind& kind, bool status_too)
{
    udp_peer holder("0.0.0.0", 8000);
    process& server =
        the_case.start({.path = the_case.path_of(kind.program), .out = output_to::pty});
    // As long as a first datagram is waited for: a slow start is no fault.
    auto ended = server.wait(first_wait);
    if (!ended) {
        return plain_differs("exit status", "an end", "still running with the port held");
    }
    if (auto differs = text_differs("standard error", "bind: Address already in use\n",
                                    server.error_output())) {
        return differs;
    }
    return status_too ? failure_reported(server, ended) : std::nullopt;
}

// Three exchanges with the log in a file, then SIGTERM: the file holds all of it, and the server
// ends by the signal.
result server_stop_keeps_log(case_context& the_case, const server_kind& kind)
{
    process* server = &started_server(the_case, kind.program, output_to::file);
    udp_peer client;
    std::string log = "bind success\n";
    for (std::int32_t number : {1, 2, 3}) {
        if (auto reply = client.ask(number_bytes(number), 2s); !reply) {
            return before_the_behaviour(datagram_is("the reply to " + std::to_string(number),
                                                    kind.reply(number, 4), reply));
        }
        log += kind.log(client, 4, number);
    }
    // The stop comes between exchanges, as an operator's would: once the server waits for the
    // next request and its log has stopped growing, not while it may still be logging the last.
    wait_until_idle(server->pid(), [&] { return server->output_file_size(); });
    server->send_signal(SIGTERM);
    // By the signal, as a program that leaves its default action or raises it again, or with
    // status 0, as one that catches it, writes its log and exits: systemd takes either for a
    // clean stop. Any other status is a failure it would report.
    auto ended = server->wait(5s);
    if (!ended || !(killed_by(*ended, SIGTERM) || exited_with(*ended, 0))) {
        return plain_differs("how it ended", describe(SIGTERM) + ", or exit status 0",
                             status_text(ended));
    }
    return text_differs("the log file", log, server->rest_of_output());
}

// A request from port 53 (a DNS server's, or one forged to look so) gets no reply, and the
// server serves on: what it logs of it is its own to say.
result server_leaves_service_ports(case_context& the_case, const server_kind& kind)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return before_the_behaviour(differs);
    }
    udp_peer service("127.0.0.1", 53);
    service.send_to(endpoint("127.0.0.1", 8000), number_bytes(2));
    // The next client's reply comes once the server has taken the request from port 53 too.
    udp_peer client;
    auto reply = client.ask(number_bytes(1), 2s);
    if (auto differs = datagram_is("the reply to the next client", kind.reply(1, 4), reply)) {
        return before_the_behaviour(with_how_it_ended(differs, *server));
    }
    if (auto back = service.receive(200ms)) {
        return bytes_differ("what port 53 got back", "", back->bytes);
    }
    return std::nullopt;
}

// A request sent to 127.0.0.2, another of the host's addresses: the reply must come from the
// address and port it was sent to, or a client that checks (or a connected socket) drops it.
result server_answers_from_the_address_asked(case_context& the_case, const server_kind& kind)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return before_the_behaviour(differs);
    }
    udp_peer client;
    client.send_to(endpoint("127.0.0.2", 8000), number_bytes(2));
    auto reply = client.receive(2s);
    if (!reply) {
        return before_the_behaviour(with_how_it_ended(
            plain_differs("the reply to 2", "a datagram", none_within(2s)), *server));
    }
    return plain_differs("where the reply came from", "127.0.0.2:8000", text_of(reply->from));
}

// A client that ends before its reply comes: the refusal that comes back for its closed port must
// not stop the server, which answers the next client as before.
result server_outlives_a_refused_reply(case_context& the_case, const server_kind& kind)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return differs;
    }
    {
        udp_peer gone;
        gone.send_to(endpoint("127.0.0.1", 8000), number_bytes(2));
    }
    std::this_thread::sleep_for(200ms);
    udp_peer client;
    return with_how_it_ended(datagram_is("the reply to the next client", kind.reply(1, 4),
                                         client.ask(number_bytes(1), 2s)),
                             *server);
}

// A request from another address of the host (127.0.0.2) and a port the system picked: the reply
// goes back to that address and port, whatever the server holds of its last client, and its log
// names them.
result server_answers_another_host(case_context& the_case, const server_kind& kind)
{
    process* server = nullptr;
    if (auto differs = binds(the_case, kind.program, server)) {
        return differs;
    }
    udp_peer client("127.0.0.2");
    auto reply = client.ask(number_bytes(2), 2s);
    if (auto differs = datagram_is("the reply to 2 at 127.0.0.2", kind.reply(2, 4), reply)) {
        return with_how_it_ended(differs, *server);
    }
    return text_differs("standard output", kind.log(client, 4, 2), printed(*server));
}

// Started with SIGHUP ignored, as under nohup: a hangup leaves it serving.
result server_keeps_ignoring_the_hangup(case_context& the_case, const server_kind& kind)
{
    process& server =
        the_case.start({.path = the_case.path_of(kind.program), .ignore_sighup = true});
    if (auto differs = port_held(server, 5s)) {
        return before_the_behaviour(differs);
    }
    udp_peer client;
    // Once it waits for its first request: a server slow to get there sets its signals late, and
    // a hangup before then would find them as it started.
    wait_until_idle(server.pid(), [] { return std::size_t{0}; });
    server.send_signal(SIGHUP);
    wait_until_taken(server.pid(), SIGHUP, 1s);
    return with_how_it_ended(datagram_is("the reply to 2 after the hangup", kind.reply(2, 4),
                                         client.ask(number_bytes(2), 2s)),
                             server);
}

// Paused (SIGSTOP) while it waits for a request and resumed (SIGCONT), as a debugger or an
// operator's kill -STOP does: its receive may come back interrupted, and the server must take
// that as no failure.
result server_serves_on_after_a_pause(case_context& the_case, const server_kind& kind)
{
    process& server = the_case.start({.path = the_case.path_of(kind.program)});
    if (auto differs = port_held(server, 5s)) {
        return before_the_behaviour(differs);
    }
    wait_until_idle(server.pid(), [] { return std::size_t{0}; });
    server.send_signal(SIGSTOP);
    if (!wait_until_stopped(server.pid(), 2s)) {
        return before_the_behaviour(with_how_it_ended(
            plain_differs("the server", "stopped by SIGSTOP", "not stopped within 2 s"), server));
    }
    server.send_signal(SIGCONT);
    udp_peer client;
    return with_how_it_ended(datagram_is("the reply to 2 after the pause", kind.reply(2, 4),
                                         client.ask(number_bytes(2), 2s)),
                             server);
}

// A server whose log nobody reads, so that its writes block once the pipe is full, then two
// SIGTERMs: it ends, by that signal, within the case's bound.
// The pipe holds one page, so that even a server slow to log fills it soon: at 50 ms an exchange
// in about 2 s, at 150 ms in about 7; the row's bound leaves it 12.
result two_stops_end_a_stalled_server(case_context& the_case, const server_kind& kind)
{
    process* server = &started_server(the_case, kind.program, output_to::pipe, 4096);
    udp_peer client;
    const auto until = std::chrono::steady_clock::now() + 12s;
    int answered = 0;
    bool stalled = false;
    while (!stalled && std::chrono::steady_clock::now() < until) {
        stalled = !client.ask(number_bytes(answered % 6), 200ms);
        answered += stalled ? 0 : 1;
    }
    if (!stalled) {
        return before_the_behaviour(plain_differs(
            "its log", "a pipe of 4096 bytes filled, the server stalled",
            "never filled: " + std::to_string(answered) + " requests answered in 12 s"));
    }
    server->send_signal(SIGTERM);
    wait_until_taken(server->pid(), SIGTERM, 2s);
    server->send_signal(SIGTERM);
    // The fault is a stop that never comes; ended by the signal, or by an exit of its own (what
    // it says of the lost log is its own), it has stopped.
    const auto ended = server->wait(3s);
    if (!ended || !(killed_by(*ended, SIGTERM) || WIFEXITED(*ended))) {
        return plain_differs("how it ended", describe(SIGTERM) + ", or an exit",
                             status_text(ended));
    }
    return std::nullopt;
}
