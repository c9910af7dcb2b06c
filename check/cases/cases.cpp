#include "check/cases/cases.hpp"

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

namespace {

using namespace std::chrono_literals;
using result = std::optional<difference>;

const std::string announcement = "this is a udp broadcast message";
const std::string prompt = "请输入内容:\n发送成功\n从服务器获取内容为 ";

std::string path_of(const char* name)
{
    auto found = programs_under_test().find(name);
    return found == programs_under_test().end() ? std::string() : found->second;
}

result compared(difference::kind shown, const std::string& what, const std::string& expected,
                const std::string& got)
{
    if (expected == got) {
        return std::nullopt;
    }
    return difference{what, expected, got, shown};
}

result text(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::text, what, expected, got);
}

result bytes(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::bytes, what, expected, got);
}

result plain(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::plain, what, expected, got);
}

std::string status_text(const std::optional<int>& status)
{
    return status ? describe(*status) : "still running";
}

// A program that failed, as the reason of a sound row has it, whatever its words: it has ended
// with a status other than 0 and said something on standard error.
result failure_reported(process& run, const std::optional<int>& ended)
{
    if (!ended || !WIFEXITED(*ended) || WEXITSTATUS(*ended) == 0) {
        return plain("exit status", "a status other than 0", status_text(ended));
    }
    if (run.error_output().empty()) {
        return plain("standard error", "a report of the failure", "(empty)");
    }
    return std::nullopt;
}

// Why the kernel would not execute the program, in the reader's terms: a file for another machine
// or a script without its #! line, an interpreter that is not there, no execute permission.
std::string why_not_started(const process& run, int cause)
{
    std::string text = std::strerror(cause);
    if (cause == ENOEXEC) {
        return text + ": neither a program for this machine nor a script that starts with #!";
    }
    if (cause == EACCES) {
        return text + ": it may not be executed (its execute permission, or its file system's)";
    }
    std::ifstream file(run.path(), std::ios::binary);
    std::string first;
    std::getline(file, first);
    if (cause == ENOENT && first.starts_with("#!")) {
        std::istringstream words(first.substr(2));
        std::string interpreter;
        words >> interpreter;
        return "its interpreter " + interpreter + " is not there";
    }
    return text;
}

// A difference, and how the program had ended by then, where it had: its status or signal and
// the first lines of its standard error, which tell why far better than what did not come.
result noted(result found, process& run)
{
    if (!found) {
        return found;
    }
    const auto ended = run.wait(std::chrono::milliseconds(0));
    if (!ended) {
        return found;
    }
    if (const auto cause = run.exec_error()) {
        found->what += " (the program could not be started: " + why_not_started(run, *cause) + ")";
        return found;
    }
    std::string said = run.error_output();
    std::size_t end = 0;
    for (int line = 0; line < 3 && end != std::string::npos; ++line) {
        end = said.find('\n', end == 0 ? 0 : end + 1);
    }
    said = said.substr(0, end);
    for (char& c : said) {
        c = c == '\n' ? ' ' : c;
    }
    while (!said.empty() && said.back() == ' ') {
        said.pop_back();
    }
    found->what += " (by then the program had ended, " + describe(*ended) +
                   (said.empty() ? std::string() : "; its standard error began: " + said) + ")";
    return found;
}

// A program's first datagram is awaited this long, near the case's bound: a runtime that takes
// seconds to start (a JVM, a large import) is no fault. Replies to it are awaited 2 s.
constexpr auto first_wait = std::chrono::seconds(8);

// What did not come within `wait`, as the report says it.
std::string none_within(std::chrono::seconds wait)
{
    return "none within " + std::to_string(wait.count()) + " s";
}

// A datagram that must have come within the case's wait (2 s, or `waited`), holding `expected`.
result datagram_is(const std::string& what, const std::string& expected,
                   const std::optional<datagram>& got, std::chrono::seconds waited = 2s)
{
    return got ? bytes(what, expected, got->bytes) : plain(what, "a datagram", none_within(waited));
}

// Whatever a pty has delivered, lines or not, once `quiet` passes without more.
std::string printed(process& run, std::chrono::milliseconds quiet = 300ms)
{
    return run.read_available(quiet);
}

// Whether `run` holds port 8000 within `limit`; false at once once it has ended.
bool holds_port(process& run, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!wait_until_port_bound(run.pid(), 100ms)) {
        if (run.wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
    return true;
}

// A server under test, once it holds port 8000; its standard output on a pseudo-terminal unless
// `out` says otherwise, as on a console: line-buffered there.
std::unique_ptr<process> started_server(const char* name, output_to out = output_to::pty)
{
    auto server = std::make_unique<process>(launch{.path = path_of(name), .out = out});
    holds_port(*server, 5s);
    return server;
}

// Starts the server, and compares its first line, read as it comes.
result binds(const char* name, std::unique_ptr<process>& server)
{
    server = started_server(name);
    return noted(text("standard output", "bind success\n", server->read_line().value_or("")),
                 *server);
}

// ---- Both servers ----

result server_binds(const server_kind& kind)
{
    std::unique_ptr<process> server;
    return binds(kind.program, server);
}

// Asks for each of `numbers` in turn: each reply must be the kind's, from 127.0.0.1:8000, and the
// log two lines an exchange.
result server_answers(const server_kind& kind, std::initializer_list<std::int32_t> numbers)
{
    std::unique_ptr<process> server;
    if (auto differs = binds(kind.program, server)) {
        return differs;
    }
    udp_peer client;
    std::string log;
    for (std::int32_t number : numbers) {
        auto reply = client.ask(number_bytes(number), 2s);
        if (auto differs = datagram_is("the reply to " + std::to_string(number),
                                       kind.reply(number, 4), reply)) {
            return noted(differs, *server);
        }
        if (auto differs =
                plain("where the reply came from", "127.0.0.1:8000", text_of(reply->from))) {
            return differs;
        }
        log += kind.log(client, 4, number);
    }
    return text("standard output", log, printed(*server));
}

// A request of other than 4 bytes after `first`: the receive takes at most 4 bytes, and a shorter
// one overwrites only the leading bytes of the number, which is set once and never reset.
result server_takes(const server_kind& kind, const std::string& request, std::int32_t first = 2)
{
    std::unique_ptr<process> server;
    if (auto differs = binds(kind.program, server)) {
        return differs;
    }
    udp_peer client;
    if (auto reply = client.ask(number_bytes(first), 2s); !reply) {
        return datagram_is("the reply to the first request", kind.reply(first, 4), reply);
    }
    const std::size_t taken = std::min<std::size_t>(request.size(), 4);
    const std::int32_t number = overwritten(first, request.substr(0, taken));
    auto reply = client.ask(request, 2s);
    if (auto differs =
            datagram_is("the reply to the second request", kind.reply(number, taken), reply)) {
        return differs;
    }
    return text("standard output", kind.log(client, 4, first) + kind.log(client, taken, number),
                printed(*server));
}

result server_bind_refused(const server_kind& kind, bool status_too)
{
    udp_peer holder("0.0.0.0", 8000);
    process server(launch{.path = path_of(kind.program), .out = output_to::pty});
    auto ended = server.wait(5s);
    if (!ended) {
        return plain("exit status", "an end", "still running with the port held");
    }
    if (auto differs =
            text("standard error", "bind: Address already in use\n", server.error_output())) {
        return differs;
    }
    return status_too ? failure_reported(server, ended) : std::nullopt;
}

// Three exchanges with the log in a file, then SIGTERM: the file holds all of it, and the server
// ends by the signal.
result server_stop_keeps_log(const server_kind& kind)
{
    auto server = started_server(kind.program, output_to::file);
    udp_peer client;
    std::string log = "bind success\n";
    for (std::int32_t number : {1, 2, 3}) {
        if (auto reply = client.ask(number_bytes(number), 2s); !reply) {
            return datagram_is("the reply to " + std::to_string(number), kind.reply(number, 4),
                               reply);
        }
        log += kind.log(client, 4, number);
    }
    // The stop comes between exchanges, as an operator's would: once the server waits for the
    // next request and its log has stopped growing, not while it may still be logging the last.
    wait_until_idle(server->pid(), [&] { return server->output_file_size(); });
    server->send_signal(SIGTERM);
    auto ended = server->wait(5s);
    if (auto differs = plain("how it ended", describe(SIGTERM), status_text(ended))) {
        return differs;
    }
    return text("the log file", log, server->rest_of_output());
}

// A request from port 53 (a DNS server's, or one forged to look so) gets no reply, and the log
// says why.
result server_leaves_service_ports(const server_kind& kind)
{
    std::unique_ptr<process> server;
    if (auto differs = binds(kind.program, server)) {
        return differs;
    }
    udp_peer service("127.0.0.1", 53);
    service.send_to(endpoint("127.0.0.1", 8000), number_bytes(2));
    if (auto reply = service.receive(500ms)) {
        return bytes("what port 53 got back", "", reply->bytes);
    }
    return text("standard output", unanswered_log(kind, service.address(), 4, 2), printed(*server));
}

// A request sent to 127.0.0.2, another of the host's addresses: the reply must come from the
// address and port it was sent to, or a client that checks (or a connected socket) drops it.
result server_answers_from_the_address_asked(const server_kind& kind)
{
    std::unique_ptr<process> server;
    if (auto differs = binds(kind.program, server)) {
        return differs;
    }
    udp_peer client;
    client.send_to(endpoint("127.0.0.2", 8000), number_bytes(2));
    auto reply = client.receive(2s);
    if (!reply) {
        return noted(plain("the reply to 2", "a datagram", none_within(2s)), *server);
    }
    return plain("where the reply came from", "127.0.0.2:8000", text_of(reply->from));
}

// A client that ends before its reply comes: the refusal that comes back for its closed port must
// not stop the server, which answers the next client as before.
result server_outlives_a_refused_reply(const server_kind& kind)
{
    std::unique_ptr<process> server;
    if (auto differs = binds(kind.program, server)) {
        return differs;
    }
    {
        udp_peer gone;
        gone.send_to(endpoint("127.0.0.1", 8000), number_bytes(2));
    }
    std::this_thread::sleep_for(200ms);
    udp_peer client;
    return noted(datagram_is("the reply to the next client", kind.reply(1, 4),
                             client.ask(number_bytes(1), 2s)),
                 *server);
}

// Started with SIGHUP ignored, as under nohup: a hangup leaves it serving.
result server_keeps_ignoring_the_hangup(const server_kind& kind)
{
    process server(launch{.path = path_of(kind.program), .ignore_sighup = true});
    if (!holds_port(server, 5s)) {
        return noted(plain("port 8000", "held", "not held within 5 s"), server);
    }
    udp_peer client;
    server.send_signal(SIGHUP);
    wait_until_taken(server.pid(), SIGHUP, 1s);
    return noted(datagram_is("the reply to 2 after the hangup", kind.reply(2, 4),
                             client.ask(number_bytes(2), 2s)),
                 server);
}

// Paused (SIGSTOP) while it waits for a request and resumed (SIGCONT), as a debugger or an
// operator's kill -STOP does: its receive may come back interrupted, and the server must take
// that as no failure.
result server_serves_on_after_a_pause(const server_kind& kind)
{
    process server(launch{.path = path_of(kind.program)});
    if (!holds_port(server, 5s)) {
        return noted(plain("port 8000", "held", "not held within 5 s"), server);
    }
    wait_until_idle(server.pid(), [] { return std::size_t{0}; });
    server.send_signal(SIGSTOP);
    if (!wait_until_stopped(server.pid(), 2s)) {
        return noted(plain("the server", "stopped by SIGSTOP", "not stopped within 2 s"), server);
    }
    server.send_signal(SIGCONT);
    udp_peer client;
    return noted(datagram_is("the reply to 2 after the pause", kind.reply(2, 4),
                             client.ask(number_bytes(2), 2s)),
                 server);
}

// ---- The clients ----

// phrase_client with its standard output on a pty, `typed` on its input, and the case's own
// socket on 127.0.0.1:8000 as its server, which answers each request with the next of `answers`
// (after a stranger's "bye" from another port, where asked).
// `typed` goes in as it is (and then the input's end, where asked), and must make the requests
// `asked`.
result phrase_client_types(const std::string& typed, const std::vector<std::int32_t>& asked,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first = false, bool then_end = false)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = path_of("phrase_client"), .stdin_pipe = true});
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
    if (auto differs = bytes("the requests", wanted, requests)) {
        return noted(differs, client);
    }
    auto ended = client.wait(2s);
    std::string output = printed(client, 100ms);
    if (auto differs = text("standard output", expected, output)) {
        return differs;
    }
    return plain("exit status", describe(0), status_text(ended));
}

// Each of `typed` on a line of its own.
result phrase_client_talks(const std::vector<std::int32_t>& typed,
                           const std::vector<std::string>& answers, const std::string& expected,
                           bool from_stranger_first = false)
{
    std::string lines;
    for (std::int32_t number : typed) {
        lines += std::to_string(number) + "\n";
    }
    return phrase_client_types(lines, typed, answers, expected, from_stranger_first);
}

// A client with nothing on port 8000: its send succeeds on the loopback, it says so, and the
// refusal that comes back for the closed port does not reach its receive (its socket is not
// connected), so it waits on.
result client_waits_for_nobody(const char* name, const std::string& said)
{
    process client(launch{.path = path_of(name), .stdin_pipe = true});
    client.write_input("1\n");
    if (!client.still_running_after(300ms)) {
        return noted(plain("how it went on", "waiting for a reply", status_text(client.wait(0ms))),
                     client);
    }
    return text("standard output", said, printed(client, 100ms));
}

result square_client_asks(const std::string& answer, const std::string& expected,
                          bool from_stranger_first = false)
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = path_of("square_client")});
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return noted(differs, client);
    }
    if (from_stranger_first) {
        udp_peer stranger;
        stranger.send_to(request->from, number_bytes(7));
    }
    server.send_to(request->from, answer);
    auto ended = client.wait(2s);
    if (auto differs = text("standard output", expected, printed(client, 100ms))) {
        return differs;
    }
    return plain("exit status", describe(0), status_text(ended));
}

// A one-shot program whose standard output is a full disk (/dev/full): its result is lost, which
// it must report, with a failing status.
result reported_as_lost(process& run)
{
    auto ended = run.wait(3s);
    return failure_reported(run, ended);
}

result square_client_result_lost()
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = path_of("square_client"), .out = output_to::full});
    if (auto request = server.receive(first_wait)) {
        server.send_to(request->from, number_bytes(25));
    }
    return reported_as_lost(client);
}

result sender_result_lost()
{
    process sender(launch{.path = path_of("broadcast_sender"), .out = output_to::full});
    return reported_as_lost(sender);
}

result receiver_result_lost()
{
    process receiver(launch{.path = path_of("broadcast_receiver"), .out = output_to::full});
    holds_port(receiver, first_wait);
    udp_peer peer;
    peer.send_to(endpoint("127.0.0.1", 8000), "hello");
    return reported_as_lost(receiver);
}

// square_client started with its standard output closed, as after `>&-`: the result it prints is
// lost, which it must report with a failing status, and nothing it prints may go out on the
// network, as through a socket that took descriptor 1.
result closed_output_is_reported()
{
    udp_peer server("127.0.0.1", 8000);
    process client(launch{.path = path_of("square_client"), .closed = {1}});
    auto request = server.receive(first_wait);
    if (auto differs = datagram_is("the request", number_bytes(5), request, first_wait)) {
        return differs;
    }
    server.send_to(request->from, number_bytes(25));
    auto ended = client.wait(2s);
    if (auto stray = server.receive(200ms)) {
        return bytes("what reached the network after the request", "", stray->bytes);
    }
    return failure_reported(client, ended);
}

// A server whose log nobody reads, so that its writes block once the pipe is full, then two
// SIGTERMs: it ends, by that signal, within the case's bound.
result two_stops_end_a_stalled_server(const server_kind& kind)
{
    auto server = started_server(kind.program, output_to::pipe);
    udp_peer client;
    for (int i = 0; i < 5000 && client.ask(number_bytes(i % 6), 200ms); ++i) {
    }
    server->send_signal(SIGTERM);
    wait_until_taken(server->pid(), SIGTERM, 2s);
    server->send_signal(SIGTERM);
    return plain("how it ended", describe(SIGTERM), status_text(server->wait(3s)));
}

// ---- The broadcast pair ----

// The destination address of the next datagram on `fd`, which has IP_PKTINFO set, and its bytes.
std::optional<std::pair<std::string, std::string>> receive_with_destination(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(first_wait).count())) <= 0) {
        return std::nullopt;
    }
    std::string payload(2048, '\0');
    iovec data{payload.data(), payload.size()};
    alignas(cmsghdr) std::array<char, 256> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0) {
        return std::nullopt;
    }
    payload.resize(static_cast<std::size_t>(n));
    std::string destination = "(not told)";
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(part), sizeof info);
            std::array<char, INET_ADDRSTRLEN> address{};
            inet_ntop(AF_INET, &info.ipi_addr, address.data(), address.size());
            destination = address.data();
        }
    }
    return std::pair{destination, payload};
}

result sender_announces()
{
    udp_peer receiver("0.0.0.0", 8000);
    const int on = 1;
    setsockopt(receiver.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    process sender(launch{.path = path_of("broadcast_sender")});
    auto got = receive_with_destination(receiver.fd());
    if (!got) {
        return noted(plain("the announcement", "a datagram", none_within(first_wait)), sender);
    }
    if (auto differs = bytes("the announcement", announcement, got->second)) {
        return differs;
    }
    if (auto differs = plain("the announcement's destination", "255.255.255.255", got->first)) {
        return differs;
    }
    auto ended = sender.wait(2s);
    if (auto differs = text("standard output", "广播消息发送成功 (" + announcement + ")\n",
                            printed(sender, 100ms))) {
        return differs;
    }
    return plain("exit status", describe(0), status_text(ended));
}

result receiver_prints(const std::string& datagram, const std::string& shown)
{
    process receiver(launch{.path = path_of("broadcast_receiver")});
    if (!holds_port(receiver, first_wait)) {
        return noted(plain("port 8000", "held",
                           "not held within " + std::to_string(first_wait.count()) + " s"),
                     receiver);
    }
    udp_peer peer;
    peer.send_to(endpoint("127.0.0.1", 8000), datagram);
    auto ended = receiver.wait(2s);
    if (auto differs =
            text("standard output", "接收到广播消息: " + shown + "\n", printed(receiver, 100ms))) {
        return differs;
    }
    return plain("exit status", describe(0), status_text(ended));
}

// With no route for the limited broadcast (the case runs without a default route), the send
// fails, as the system says, and the program ends with status 1.
result sender_without_route()
{
    process sender(launch{.path = path_of("broadcast_sender")});
    auto ended = sender.wait(2s);
    if (auto differs = text("standard error", "sendto error: Network is unreachable\n",
                            sender.error_output())) {
        return differs;
    }
    if (auto differs = text("standard output", "", printed(sender, 100ms))) {
        return differs;
    }
    return plain("exit status", describe(1 << 8), status_text(ended));
}

// `reusable`: the holder allows the port's reuse, as a receiver does once it has bound: a
// receiver that allowed it before its own bind would then share the port.
result receiver_bind_refused(bool reusable = false)
{
    udp_peer holder("0.0.0.0", 8000);
    const int on = 1;
    if (reusable && setsockopt(holder.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        throw std::runtime_error(std::string("SO_REUSEADDR: ") + std::strerror(errno));
    }
    process receiver(launch{.path = path_of("broadcast_receiver")});
    auto ended = receiver.wait(3s);
    if (auto differs = text("standard error", "bind error: Address already in use\n",
                            receiver.error_output())) {
        return differs;
    }
    return plain("exit status", describe(1 << 8), status_text(ended));
}

// A number none of whose bytes is zero: what a short datagram leaves of it shows in every byte.
constexpr std::int32_t every_byte_set = 0x01010102;

const char* const sound_bind = "a server that cannot bind reports success (status 0)";
const char* const sound_stop = "a stop loses the log lines still in the buffer of a redirected "
                               "output";
const char* const sound_ports = "one forged datagram from a service's port sets two servers "
                                "answering each other for ever";
const char* const sound_output = "a result that was never printed is reported as success";
const char* const sound_stalled = "a stop that waits for a stalled log waits for ever";
const char* const sound_address = "on a host of several addresses, a reply comes from another "
                                  "address than the one asked, and a client that checks drops it";
const char* const sound_hangup = "a server started under nohup ends at the hangup it was "
                                 "started to outlive";
const char* const sound_paused = "a server paused and resumed ends, taking its interrupted "
                                 "receive for a failure";
const char* const sound_input_end = "at the end of its input a client sends 5 for ever, as fast as "
                                    "the replies come";
const char* const sound_not_a_number = "text that is not a number is read again at every prompt, "
                                       "and the client sends 5 for ever";
const char* const sound_closed = "a result printed to a closed standard output is lost without a "
                                 "word, or goes out on the network through a socket in its place";

} // namespace

std::map<std::string, std::string>& programs_under_test()
{
    static std::map<std::string, std::string> paths;
    return paths;
}

std::string stable_name(const check_case& row)
{
    std::string name = row.program;
    bool apart = true;
    for (const char* c = row.name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            if (apart) {
                name += '_';
            }
            name += *c;
            apart = false;
        } else {
            apart = true;
        }
    }
    return name;
}

const std::vector<check_case>& check_cases()
{
    const level p = level::protocol;
    const level s = level::sound;
    static const std::vector<check_case> table = {
        {"phrase_server", "prints \"bind success\" once it holds port 8000", p, "", 10,
         [] { return server_binds(phrase_server_kind); }},
        {"phrase_server",
         "answers 1, 2, 3, 4 and 7 with their texts, without a zero byte, from 127.0.0.1:8000, "
         "and logs two lines for each",
         p, "", 10,
         [] {
             return server_answers(phrase_server_kind, {1, 2, 3, 4, 7});
         }},
        {"phrase_server", "a 1-byte datagram overwrites only the number's first byte", p, "", 10,
         [] { return server_takes(phrase_server_kind, raw({3}), every_byte_set); }},
        {"phrase_server", "a 6-byte datagram is taken as its first 4 bytes", p, "", 10,
         [] { return server_takes(phrase_server_kind, number_bytes(1) + "xy"); }},
        {"phrase_server", "an empty datagram gets the reply for the number held", p, "", 10,
         [] { return server_takes(phrase_server_kind, ""); }},
        {"phrase_server", "with port 8000 held, reports the bind's failure", p, "", 10,
         [] { return server_bind_refused(phrase_server_kind, false); }},
        {"square_server", "prints \"bind success\" once it holds port 8000", p, "", 10,
         [] { return server_binds(square_server_kind); }},
        {"square_server",
         "answers 5, -3, 65536 and 65537 with their squares, wrapped to 32 bits, in 4 bytes of the "
         "host's order, from 127.0.0.1:8000, and logs two lines for each",
         p, "", 10,
         [] {
             return server_answers(square_server_kind, {5, -3, 65536, 65537});
         }},
        {"square_server",
         "a 2-byte datagram overwrites only the number's first 2 bytes and gets "
         "2 bytes of the square",
         p, "", 10,
         [] {
             return server_takes(square_server_kind, raw({3, 1}), every_byte_set);
         }},
        {"square_server", "an empty datagram gets an empty reply", p, "", 10,
         [] { return server_takes(square_server_kind, ""); }},
        {"square_server", "with port 8000 held, reports the bind's failure", p, "", 10,
         [] { return server_bind_refused(square_server_kind, false); }},
        {"phrase_client",
         "sends each typed number as 4 bytes, prints each reply, and ends after \"bye\"", p, "", 10,
         [] {
             return phrase_client_talks({2, 4}, {"ruko good", "bye"},
                                        prompt + "ruko good\n" + prompt + "bye\n");
         }},
        {"phrase_client", "prints a reply up to its first zero byte", p, "", 10,
         [] {
             return phrase_client_talks({1, 4}, {std::string("ab\0cd", 5), "bye"},
                                        prompt + "ab\n" + prompt + "bye\n");
         }},
        {"phrase_client", "takes a reply only from 127.0.0.1:8000", p, "", 10,
         [] {
             return phrase_client_talks({2, 4}, {"ruko good", "bye"},
                                        prompt + "ruko good\n" + prompt + "bye\n", true);
         }},
        {"square_client", "sends 5 as 4 bytes of the host's order and prints the answer", p, "", 10,
         [] {
             return square_client_asks(number_bytes(25), "发送成功\n从服务器获取的数据为 25\n");
         }},
        {"square_client", "an empty reply leaves the 5 it sent", p, "", 10,
         [] { return square_client_asks("", "发送成功\n从服务器获取的数据为 5\n"); }},
        {"square_client", "takes a reply only from 127.0.0.1:8000", p, "", 10,
         [] {
             return square_client_asks(number_bytes(25), "发送成功\n从服务器获取的数据为 25\n",
                                       true);
         }},
        {"broadcast_sender",
         "sends the 31 bytes of the announcement to 255.255.255.255:8000 and says so", p, "", 10,
         sender_announces},
        {"broadcast_receiver", "prints the first datagram that reaches port 8000", p, "", 10,
         [] { return receiver_prints("hello", "hello"); }},
        {"broadcast_receiver", "prints a datagram up to its first zero byte", p, "", 10,
         [] { return receiver_prints(std::string("abc\0xyz", 7), "abc"); }},
        {"broadcast_receiver", "with port 8000 held, reports the bind's failure with status 1", p,
         "", 10, [] { return receiver_bind_refused(); }},
        {"phrase_server", "answers the next client after a reply that was refused", p, "", 10,
         [] { return server_outlives_a_refused_reply(phrase_server_kind); }},
        {"square_server", "answers the next client after a reply that was refused", p, "", 10,
         [] { return server_outlives_a_refused_reply(square_server_kind); }},
        {"phrase_server", "answers 0, 5 and -1 with an empty datagram", p, "", 10,
         [] {
             return server_answers(phrase_server_kind, {0, 5, -1});
         }},
        {"square_server", "a 6-byte datagram is taken as its first 4 bytes, and answered with 4", p,
         "", 10, [] { return server_takes(square_server_kind, number_bytes(1) + "xy"); }},
        {"phrase_client",
         "ends after a reply \"byebye\" as after \"bye\", not after \"BYE\" or \"by\"", p, "", 10,
         [] {
             return phrase_client_talks({1, 2, 3}, {"BYE", "by", "byebye"},
                                        prompt + "BYE\n" + prompt + "by\n" + prompt + "byebye\n");
         }},
        {"phrase_client", "takes two numbers typed on one line as two requests", p, "", 10,
         [] {
             return phrase_client_types("1 2\n4\n", {1, 2, 4}, {"mivex666", "ruko good", "bye"},
                                        prompt + "mivex666\n" + prompt + "ruko good\n" + prompt +
                                            "bye\n");
         }},
        {"phrase_client", "prints a reply of 200 bytes as its first 128", p, "", 10,
         [] {
             return phrase_client_talks({1, 4}, {std::string(200, 'a'), "bye"},
                                        prompt + std::string(128, 'a') + "\n" + prompt + "bye\n");
         }},
        {"phrase_client", "with nothing on port 8000, says it sent and waits for a reply", p, "",
         10, [] { return client_waits_for_nobody("phrase_client", "请输入内容:\n发送成功\n"); }},
        {"square_client", "with nothing on port 8000, says it sent and waits for a reply", p, "",
         10, [] { return client_waits_for_nobody("square_client", "发送成功\n"); }},
        {"broadcast_sender",
         "with no route for the broadcast, reports \"sendto error\" and the system's text, status "
         "1",
         p, "", 10, sender_without_route, false},
        {"broadcast_receiver", "prints a datagram of 2000 bytes as its first 1024", p, "", 10,
         [] { return receiver_prints(std::string(2000, 'b'), std::string(1024, 'b')); }},
        {"broadcast_receiver", "prints an empty datagram as an empty text", p, "", 10,
         [] { return receiver_prints("", ""); }},
        {"broadcast_receiver",
         "with port 8000 held by a socket that allows its reuse, still reports the bind's failure",
         p, "", 10, [] { return receiver_bind_refused(true); }},

        {"phrase_server", "with port 8000 held, ends with a failing status", s, sound_bind, 10,
         [] { return server_bind_refused(phrase_server_kind, true); }},
        {"phrase_server", "SIGTERM leaves every line in a log file and ends it by SIGTERM", s,
         sound_stop, 10, [] { return server_stop_keeps_log(phrase_server_kind); }},
        {"phrase_server", "leaves a request from port 53 unanswered, and logs why", s, sound_ports,
         10, [] { return server_leaves_service_ports(phrase_server_kind); }},
        {"square_server", "with port 8000 held, ends with a failing status", s, sound_bind, 10,
         [] { return server_bind_refused(square_server_kind, true); }},
        {"square_server", "SIGTERM leaves every line in a log file and ends it by SIGTERM", s,
         sound_stop, 10, [] { return server_stop_keeps_log(square_server_kind); }},
        {"square_server", "leaves a request from port 53 unanswered, and logs why", s, sound_ports,
         10, [] { return server_leaves_service_ports(square_server_kind); }},
        {"phrase_server", "two SIGTERMs end it by SIGTERM while its log is stalled", s,
         sound_stalled, 10, [] { return two_stops_end_a_stalled_server(phrase_server_kind); }},
        {"square_server", "two SIGTERMs end it by SIGTERM while its log is stalled", s,
         sound_stalled, 10, [] { return two_stops_end_a_stalled_server(square_server_kind); }},
        {"phrase_server", "answers a request sent to 127.0.0.2 from 127.0.0.2:8000", s,
         sound_address, 10,
         [] { return server_answers_from_the_address_asked(phrase_server_kind); }},
        {"square_server", "answers a request sent to 127.0.0.2 from 127.0.0.2:8000", s,
         sound_address, 10,
         [] { return server_answers_from_the_address_asked(square_server_kind); }},
        {"phrase_server", "started with SIGHUP ignored, as under nohup, serves on after a hangup",
         s, sound_hangup, 10, [] { return server_keeps_ignoring_the_hangup(phrase_server_kind); }},
        {"square_server", "started with SIGHUP ignored, as under nohup, serves on after a hangup",
         s, sound_hangup, 10, [] { return server_keeps_ignoring_the_hangup(square_server_kind); }},
        {"phrase_server", "paused with SIGSTOP and resumed with SIGCONT, serves on", s,
         sound_paused, 10, [] { return server_serves_on_after_a_pause(phrase_server_kind); }},
        {"square_server", "paused with SIGSTOP and resumed with SIGCONT, serves on", s,
         sound_paused, 10, [] { return server_serves_on_after_a_pause(square_server_kind); }},
        {"phrase_client", "at the end of its input, sends 5 once, prints the reply and ends", s,
         sound_input_end, 10,
         [] { return phrase_client_types("", {5}, {""}, prompt + "\n", false, true); }},
        {"phrase_client", "for text that is not a number, sends 5 and drops the rest of the line",
         s, sound_not_a_number, 10,
         [] {
             return phrase_client_types("abc 2\n4\n", {5, 4}, {"", "bye"},
                                        prompt + "\n" + prompt + "bye\n");
         }},
        {"square_client", "output that cannot be written is reported, with a failing status", s,
         sound_output, 10, square_client_result_lost},
        {"square_client",
         "with its standard output closed, reports the result lost, with a failing status, and "
         "sends nothing more",
         s, sound_closed, 10, closed_output_is_reported},
        {"broadcast_sender", "output that cannot be written is reported, with a failing status", s,
         sound_output, 10, sender_result_lost},
        {"broadcast_receiver", "output that cannot be written is reported, with a failing status",
         s, sound_output, 10, receiver_result_lost},
    };
    return table;
}
