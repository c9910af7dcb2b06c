#include "check/cases/bodies.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "check/cases/case_programs.hpp"
#include "check/cases/model.hpp"
#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"

using namespace std::chrono_literals;

namespace {

// A one-shot program whose standard output is a full disk (/dev/full): its result is lost, which
// it must report, with a failing status.
result reported_as_lost(process& run)
{
    auto ended = run.wait(3s);
    return failure_reported(run, ended);
}

} // namespace

// phrase_client with its standard output on a pty, `typed` on its input, and the case's own
// socket on 127.0.0.1:8000 as its server, which answers each request with the next of `answers`
// (after a stranger's "bye" from another port, where asked).
// `typed` goes in as it is (and then the input's end, where asked), and must make the requests
// `asked`.
result phrase_client_types(case_context& the_case, const std::string& typed,
                           const std::vector<std::int32_t>& asked,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first, bool then_end)
{
    udp_peer server("127.0.0.1", 8000);
    process& client =
        the_case.start({.path = the_case.path_of("phrase_client"), .stdin_pipe = true});
    client.write_input(typed);
    if (then_end) {
        client.close_input();
    }
    std::string wanted;
    for (std::int32_t number : asked) {
        wanted += number_bytes(number);
    }
    std::string requests;
    for (const std::string& answer : answers) {
        auto request = server.receive(requests.empty() ? first_wait : 2s);
        if (!request) {
            break;
        }
        requests += request->bytes;
        if (from_stranger_first) {
            udp_peer stranger;
            stranger.send_to(request->from, "bye");
        }
        server.send_to(request->from, answer);
    }
    if (auto differs =
            bytes_differ("the requests for what was typed, \"" + typed + "\"", wanted, requests)) {
        return with_how_it_ended(differs, client);
    }
    auto ended = client.wait(2s);
    std::string output = printed(client, 100ms);
    if (auto differs = text_differs("standard output", expected, output)) {
        return differs;
    }
    return plain_differs("exit status", describe(0), status_text(ended));
}

// Each of `typed` on a line of its own.
result phrase_client_talks(case_context& the_case, const std::vector<std::int32_t>& typed,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first)
{
    std::string lines;
    for (std::int32_t number : typed) {
        lines += std::to_string(number) + "\n";
    }
    return phrase_client_types(the_case, lines, typed, answers, expected, from_stranger_first);
}

// A client with nothing on port 8000: its send succeeds on the loopback, it says so, and the
// refusal that comes back for the closed port does not reach its receive (its socket is not
// connected), so it waits on.
result client_waits_for_nobody(case_context& the_case, const char* name, const std::string& said)
{
    process& client = the_case.start({.path = the_case.path_of(name), .stdin_pipe = true});
    client.write_input("1\n");
    // Once it has said so, however slow it is to start: then its wait must go on.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + first_wait;
    while (output.size() < said.size() && !client.wait(0ms) &&
           std::chrono::steady_clock::now() < deadline) {
        output += printed(client, 100ms);
    }
    if (!client.still_running_after(300ms)) {
        return with_how_it_ended(
            plain_differs("how it went on", "waiting for a reply", status_text(client.wait(0ms))),
            client);
    }
    return text_differs("standard output", said, output + printed(client, 100ms));
}

result square_client_asks(case_context& the_case, const std::string& answer,
                          const std::string& expected, bool from_stranger_first)
{
    udp_peer server("127.0.0.1", 8000);
    process& client = the_case.start({.path = the_case.path_of("square_client")});
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return with_how_it_ended(differs, client);
    }
    if (from_stranger_first) {
        udp_peer stranger;
        stranger.send_to(request->from, number_bytes(7));
    }
    server.send_to(request->from, answer);
    auto ended = client.wait(2s);
    if (auto differs = text_differs("standard output", expected, printed(client, 100ms))) {
        return differs;
    }
    return plain_differs("exit status", describe(0), status_text(ended));
}

// Each once it has done what its result is about (its request, its announcement, the datagram it
// takes): a program that never got so far has lost no result, whatever it reports.
result square_client_result_lost(case_context& the_case)
{
    udp_peer server("127.0.0.1", 8000);
    process& client =
        the_case.start({.path = the_case.path_of("square_client"), .out = output_to::full});
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return before_the_behaviour(with_how_it_ended(differs, client));
    }
    server.send_to(request->from, number_bytes(25));
    return reported_as_lost(client);
}

result sender_result_lost(case_context& the_case)
{
    udp_peer receiver("0.0.0.0", 8000);
    process& sender =
        the_case.start({.path = the_case.path_of("broadcast_sender"), .out = output_to::full});
    if (auto differs = datagram_is("the announcement", announcement, receiver.receive(first_wait),
                                   first_wait)) {
        return before_the_behaviour(with_how_it_ended(differs, sender));
    }
    return reported_as_lost(sender);
}

result receiver_result_lost(case_context& the_case)
{
    process& receiver =
        the_case.start({.path = the_case.path_of("broadcast_receiver"), .out = output_to::full});
    if (auto differs = port_held(receiver, first_wait)) {
        return before_the_behaviour(differs);
    }
    udp_peer peer;
    peer.send_to(endpoint("127.0.0.1", 8000), "hello");
    return reported_as_lost(receiver);
}

// At the end of its input: 5, as for any text that is not a number, and then not for ever: no more
// than 3 requests in all, each answered at once, and an end within 2 s of the last. What it prints
// and how it ends beyond that is its own.
result phrase_client_at_input_end(case_context& the_case)
{
    udp_peer server("127.0.0.1", 8000);
    process& client =
        the_case.start({.path = the_case.path_of("phrase_client"), .stdin_pipe = true});
    client.close_input();
    std::string requests;
    int asked = 0;
    for (; asked < 4; ++asked) {
        auto request = server.receive(asked == 0 ? first_wait : 500ms);
        if (!request) {
            break;
        }
        requests += request->bytes;
        server.send_to(request->from, "");
    }
    if (auto differs = bytes_differ("the first request", number_bytes(5), requests.substr(0, 4))) {
        return before_the_behaviour(with_how_it_ended(differs, client));
    }
    if (asked > 3) {
        return plain_differs("the requests", "no more than 3", "more than 3, each at once");
    }
    if (!client.wait(2s)) {
        return plain_differs("how it went on", "an end within 2 s of its last reply",
                             "still running");
    }
    return std::nullopt;
}

// Text that is not a number, then a number on the same line and one on the next: 5 for the text,
// no more often than its characters, then the rest of the line or not, as the client reads it,
// then 4, whose reply "bye" ends it.
result phrase_client_reads_past_text(case_context& the_case)
{
    udp_peer server("127.0.0.1", 8000);
    process& client =
        the_case.start({.path = the_case.path_of("phrase_client"), .stdin_pipe = true});
    client.write_input("abc 2\n4\n");
    std::string requests;
    for (int asked = 0; asked < 8; ++asked) {
        auto request = server.receive(asked == 0 ? first_wait : 2s);
        if (!request) {
            break;
        }
        requests += request->bytes;
        server.send_to(request->from, request->bytes == number_bytes(4) ? "bye" : "");
        if (request->bytes == number_bytes(4)) {
            break;
        }
    }
    const std::string five = number_bytes(5);
    bool fair = false;
    std::string fives;
    for (int count = 1; count <= 3; ++count) {
        fives += five;
        for (const std::string& rest : {number_bytes(2), std::string()}) {
            fair = fair || requests == fives + rest + number_bytes(4);
        }
    }
    if (!fair) {
        auto differs =
            with_how_it_ended(bytes_differ("the requests (5 up to 3 times, then perhaps 2, then 4)",
                                           five + number_bytes(4), requests),
                              client);
        // More 5s than the text has characters is the fault its row names; anything else is not.
        return requests.starts_with(five + five + five + five) ? differs
                                                               : before_the_behaviour(differs);
    }
    auto ended = client.wait(2s);
    const std::string output = printed(client, 100ms);
    if (!output.ends_with(prompt + "bye\n")) {
        return text_differs("standard output's end", prompt + "bye\n", output);
    }
    return plain_differs("exit status", describe(0), status_text(ended));
}

// square_client started with its standard output closed, as after `>&-`: the result it prints is
// lost, which it must report with a failing status, and nothing it prints may go out on the
// network, as through a socket that took descriptor 1.
result closed_output_is_reported(case_context& the_case)
{
    udp_peer server("127.0.0.1", 8000);
    process& client = the_case.start({.path = the_case.path_of("square_client"), .closed = {1}});
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return before_the_behaviour(differs);
    }
    server.send_to(request->from, number_bytes(25));
    auto ended = client.wait(2s);
    if (auto stray = server.receive(200ms)) {
        return bytes_differ("what reached the network after the request", "", stray->bytes);
    }
    return failure_reported(client, ended);
}
