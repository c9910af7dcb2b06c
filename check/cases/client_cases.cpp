#include "check/cases/bodies.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/cases/servers.hpp"
#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"

#include "check/cases/case_programs.hpp"
#include "check/cases/model.hpp"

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
result phrase_client_types(const programs_under_test& under, const std::string& typed,
                           const std::vector<std::int32_t>& asked,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first, bool then_end)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = under.path_of("phrase_client"), .stdin_pipe = true},
                   under.starts);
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
    if (auto differs = bytes_differ("the requests", wanted, requests)) {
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
result phrase_client_talks(const programs_under_test& under, const std::vector<std::int32_t>& typed,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first)
{
    std::string lines;
    for (std::int32_t number : typed) {
        lines += std::to_string(number) + "\n";
    }
    return phrase_client_types(under, lines, typed, answers, expected, from_stranger_first);
}

// A client with nothing on port 8000: its send succeeds on the loopback, it says so, and the
// refusal that comes back for the closed port does not reach its receive (its socket is not
// connected), so it waits on.
result client_waits_for_nobody(const programs_under_test& under, const char* name,
                               const std::string& said)
{
    process client(launch{.path = under.path_of(name), .stdin_pipe = true}, under.starts);
    client.write_input("1\n");
    if (!client.still_running_after(300ms)) {
        return with_how_it_ended(
            plain_differs("how it went on", "waiting for a reply", status_text(client.wait(0ms))),
            client);
    }
    return text_differs("standard output", said, printed(client, 100ms));
}

result square_client_asks(const programs_under_test& under, const std::string& answer,
                          const std::string& expected, bool from_stranger_first)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = under.path_of("square_client")}, under.starts);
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

result square_client_result_lost(const programs_under_test& under)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = under.path_of("square_client"), .out = output_to::full},
                   under.starts);
    if (auto request = server.receive(first_wait)) {
        server.send_to(request->from, number_bytes(25));
    }
    return reported_as_lost(client);
}

result sender_result_lost(const programs_under_test& under)
{
    process sender(launch{.path = under.path_of("broadcast_sender"), .out = output_to::full},
                   under.starts);
    return reported_as_lost(sender);
}

result receiver_result_lost(const programs_under_test& under)
{
    process receiver(launch{.path = under.path_of("broadcast_receiver"), .out = output_to::full},
                     under.starts);
    holds_port(receiver, first_wait);
    udp_peer peer;
    peer.send_to(endpoint("127.0.0.1", 8000), "hello");
    return reported_as_lost(receiver);
}

// square_client started with its standard output closed, as after `>&-`: the result it prints is
// lost, which it must report with a failing status, and nothing it prints may go out on the
// network, as through a socket that took descriptor 1.
result closed_output_is_reported(const programs_under_test& under)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = under.path_of("square_client"), .closed = {1}}, under.starts);
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return differs;
    }
    server.send_to(request->from, number_bytes(25));
    auto ended = client.wait(2s);
    if (auto stray = server.receive(200ms)) {
        return bytes_differ("what reached the network after the request", "", stray->bytes);
    }
    return failure_reported(client, ended);
}
