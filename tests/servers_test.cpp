// What holds for both servers alike: failures, strangers that vanish, arguments, the address a
// reply comes from, and a stop signal that must leave the whole log behind, or end the server at
// once when it comes twice.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/ask_in_turn.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

namespace {

using namespace std::chrono_literals;

const server_kind servers[] = {phrase_server_kind, square_server_kind};

class Server : public network_test, public testing::WithParamInterface<server_kind> {
protected:
    launch how(output_to out = output_to::pty) const
    {
        return launch{.path = program(GetParam().program), .out = out};
    }

    // Once the server has answered a request of `client` for 2, its stop handler is in place:
    // it sets it up before its first receive.
    bool answers_once(const process& server, const udp_peer& client) const
    {
        if (!wait_until_port_bound(server.pid())) {
            return false;
        }
        auto reply = client.ask(number_bytes(2));
        return reply && reply->bytes == GetParam().reply(2, 4);
    }

    std::unique_ptr<process> start_server()
    {
        auto server = std::make_unique<test_program>(how(), this_build());
        EXPECT_EQ(server->read_line(), "bind success\n");
        return server;
    }
};

// For suites over both servers and a table of rows: "phrase_server_<the row's name>".
template <class Row>
std::string server_and_row(const testing::TestParamInfo<std::tuple<server_kind, Row>>& row)
{
    return std::string(std::get<0>(row.param).program) + "_" + std::get<1>(row.param).name;
}

TEST_P(Server, GoesOnAfterRepliesToClosedPorts)
{
    auto server = start_server();
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    for (int i = 0; i < 20; ++i) {
        // On an address of their own, so the client below cannot be given a port of theirs.
        udp_peer gone("127.0.0.3");
        gone.send_to(service, number_bytes(1));
        gone.close_now();
    }
    udp_peer client;
    auto reply = client.ask(number_bytes(2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, GetParam().reply(2, 4));
    for (int i = 0; i < 2 * 20; ++i) {
        ASSERT_TRUE(server->read_line());
    }
    std::string log = *server->read_line();
    log += *server->read_line();
    EXPECT_EQ(log, GetParam().log(client, 4, 2));
    EXPECT_EQ(server->error_output(), "");
}

TEST_P(Server, IgnoresItsArguments)
{
    launch with_arguments = how();
    with_arguments.arguments = {"9000", "--help", "-p", "1"};
    test_program server(with_arguments, this_build());
    EXPECT_EQ(server.read_line(), "bind success\n");
    udp_peer client;
    auto reply = client.ask(number_bytes(3));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, GetParam().reply(3, 4));
    EXPECT_EQ(text_of(reply->from), "127.0.0.1:8000");
}

TEST_P(Server, SecondServerFailsAtBind)
{
    auto first = start_server();
    for (const server_kind& other : servers) {
        SCOPED_TRACE(other.program);
        test_program second(launch{.path = program(other.program)}, this_build());
        auto status = second.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(exited_with(*status, 1)) << describe(*status);
        EXPECT_EQ(second.error_output(), "bind: Address already in use\n");
        EXPECT_EQ(second.rest_of_output(), "");
    }
    udp_peer client;
    auto reply = client.ask(number_bytes(3));
    ASSERT_TRUE(reply) << "the first server must go on serving";
    EXPECT_EQ(reply->bytes, GetParam().reply(3, 4));
}

// Started under nohup, a server must go on ignoring SIGHUP.
TEST_P(Server, IgnoredHangupStaysIgnored)
{
    launch nohup = how(output_to::file);
    nohup.ignore_sighup = true;
    test_program server(nohup, this_build());
    udp_peer client;
    ASSERT_TRUE(answers_once(server, client));
    server.send_signal(SIGHUP);
    auto reply = client.ask(number_bytes(2));
    ASSERT_TRUE(reply) << "the hangup ended the server";
    EXPECT_EQ(reply->bytes, GetParam().reply(2, 4));
    server.send_signal(SIGTERM);
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);
    EXPECT_EQ(server.rest_of_output(),
              "bind success\n" + GetParam().log(client, 4, 2) + GetParam().log(client, 4, 2));
}

// A request sent to another address of the host than the one its route back prefers: the reply
// must come from that address, or a connected client (nc -u, socat) never sees it.
TEST_P(Server, RepliesFromTheAddressAsked)
{
    auto server = start_server();
    for (const char* address : {"127.0.0.2", "127.45.6.7"}) {
        SCOPED_TRACE(address);
        udp_peer client;
        const sockaddr_in asked = endpoint(address, 8000);
        client.connect_to(asked);
        client.send_to(asked, number_bytes(3));
        auto reply = client.receive();
        ASSERT_TRUE(reply) << "no reply from " << address << ":8000";
        EXPECT_EQ(reply->bytes, GetParam().reply(3, 4));
        EXPECT_EQ(text_of(reply->from), std::string(address) + ":8000");
        std::string log = server->read_line().value_or("");
        log += server->read_line().value_or("");
        EXPECT_EQ(log, GetParam().log(client, 4, 3));
    }
}

// The command line the server's systemd unit runs, with the server from this build in place of
// the installed one.
std::vector<std::string> unit_command(const char* server)
{
    std::ifstream unit(unit_file(server));
    std::string line;
    while (std::getline(unit, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(10));
            std::vector<std::string> command{std::istream_iterator<std::string>(words), {}};
            const std::string installed = std::string("/") + server;
            if (command.empty() || !command.back().ends_with(installed)) {
                ADD_FAILURE() << "the unit does not end its ExecStart with the server: " << line;
                return {};
            }
            command.back() = program(server);
            return command;
        }
    }
    ADD_FAILURE() << "no ExecStart in " << unit_file(server);
    return {};
}

// Under the unit the log goes to the journal through an AF_UNIX stream socket; each exchange must
// be there as soon as its reply is, not once a block of log has gathered.
TEST_P(Server, UnitLogsEachExchangeAtOnce)
{
    auto command = unit_command(GetParam().program);
    ASSERT_FALSE(command.empty());
    test_program server(launch{.path = command.front(),
                               .arguments = {command.begin() + 1, command.end()},
                               .out = output_to::socket},
                        this_build());
    ASSERT_TRUE(wait_until_port_bound(server.pid()));
    EXPECT_EQ(server.read_line(), "bind success\n");
    udp_peer client;
    for (std::int32_t number : {1, 2, 3}) {
        auto reply = client.ask(number_bytes(number));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, GetParam().reply(number, 4));
        std::string log = server.read_line(500ms).value_or("");
        log += server.read_line(500ms).value_or("");
        EXPECT_EQ(log, GetParam().log(client, 4, number));
    }
}

// Under load the log must leave in blocks, not one write per line: a burst queued while the
// server is stopped is answered with a handful of writes.
TEST_P(Server, LogsABurstInBlocks)
{
    test_program server(how(output_to::pipe), this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    auto before = write_calls(server.pid());
    if (!before) {
        GTEST_SKIP() << "this kernel keeps no count of write calls (/proc/PID/io)";
    }
    udp_peer client;
    const int requests = 100; // well within what a socket's receive queue holds
    server.send_signal(SIGSTOP);
    ASSERT_TRUE(wait_until_stopped(server.pid()));
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    for (int i = 0; i < requests; ++i) {
        client.send_to(service, number_bytes(2));
    }
    server.send_signal(SIGCONT);
    std::string expected;
    for (int i = 0; i < requests; ++i) {
        ASSERT_TRUE(client.receive()) << "reply " << i;
        expected += GetParam().log(client, 4, 2);
    }
    std::string log;
    while (log.size() < expected.size()) {
        auto line = server.read_line();
        ASSERT_TRUE(line) << "the log stops after " << log.size() << " bytes";
        log += *line;
    }
    EXPECT_EQ(log, expected);
    auto writes = *write_calls(server.pid()) - *before;
    EXPECT_LE(writes, 2 * requests / 10) << "one write per line or so, not per block";
}

INSTANTIATE_TEST_SUITE_P(Both, Server, testing::ValuesIn(servers), server_name);

// A failed call: what the server printed, reported and ended with. A reply that cannot be sent
// is not reported: the server logs both lines and goes on serving until it is stopped.
struct call_failure {
    const char* name;
    refusal refused;
    int status; // -1: goes on serving
    std::string output;
    std::string error;
};

const call_failure call_failures[] = {
    {"socket", {"socket", EACCES}, 255, "", "socket: Permission denied\n"},
    {"setsockopt", {"setsockopt", ENOPROTOOPT}, 1, "", "setsockopt: Protocol not available\n"},
    // The option a server sets after the first, refused alone (a kernel that lacks it says
    // ENOPROTOOPT, which the server takes as no group traffic to turn off).
    {"setsockopt_group_option",
     {"setsockopt", EPERM, IPPROTO_IP, IP_MULTICAST_ALL},
     1,
     "",
     "setsockopt: Operation not permitted\n"},
    {"bind", {"bind", EACCES}, 1, "", "bind: Permission denied\n"},
    {"receive", {"recvmsg", EBADF}, 1, "bind success\n", "recvfrom: Bad file descriptor\n"},
    {"reply", {"sendmsg", EPERM}, -1, "bind success\n", ""},
};

void PrintTo(const call_failure& row, std::ostream* out) { *out << row.name; }

class ServerFailure : public network_test,
                      public testing::WithParamInterface<std::tuple<server_kind, call_failure>> {};

TEST_P(ServerFailure, ReportsAndEnds)
{
    const auto& [kind, failure] = GetParam();
    test_program server(launch{.path = program(kind.program), .refuse = failure.refused},
                        this_build());
    std::string output = failure.output;
    if (failure.status < 0) {
        ASSERT_TRUE(wait_until_port_bound(server.pid()));
        udp_peer client;
        for (std::int32_t number : {2, 3}) {
            client.send_to(endpoint("127.0.0.1", 8000), number_bytes(number));
            EXPECT_FALSE(client.receive(300ms)) << "a refused reply arrived";
            output += kind.log(client, 4, number);
        }
        EXPECT_TRUE(server.still_running_after(0ms)) << "it must go on serving";
        server.send_signal(SIGTERM);
    }
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running";
    if (failure.status < 0) {
        EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);
    } else {
        EXPECT_TRUE(exited_with(*status, failure.status)) << describe(*status);
    }
    EXPECT_EQ(server.error_output(), failure.error);
    EXPECT_EQ(server.rest_of_output(), output);
}

INSTANTIATE_TEST_SUITE_P(Calls, ServerFailure,
                         testing::Combine(testing::ValuesIn(servers),
                                          testing::ValuesIn(call_failures)),
                         server_and_row<call_failure>);

// The server on a host of its own, with two addresses on its link (10.0.0.1 and 10.0.0.11), and a
// client on a second host (10.0.0.2): every reply must come from the address the request was
// sent to, or, for a broadcast, from the server's own address on that link.
struct destination {
    const char* name;
    const char* address;
    const char* reply_from;
};

const destination destinations[] = {
    {"first_address", "10.0.0.1", "10.0.0.1"},
    {"second_address", "10.0.0.11", "10.0.0.11"},
    {"subnet_broadcast", "10.0.0.255", "10.0.0.1"},
    {"limited_broadcast", "255.255.255.255", "10.0.0.1"},
};

void PrintTo(const destination& row, std::ostream* out) { *out << row.name; }

class ServerOnALink : public network_with_hosts,
                      public testing::WithParamInterface<std::tuple<server_kind, destination>> {};

TEST_P(ServerOnALink, RepliesFromTheAddressAsked)
{
    const auto& [kind, to] = GetParam();
    int far = new_host();
    ASSERT_GE(far, 0);
    // Straight, not through a bridge here, which would hand the server each broadcast once more.
    link_directly(far);
    ASSERT_TRUE(ip(-1, "addr add 10.0.0.11/24 dev eth1"));
    test_program server(launch{.path = program(kind.program)}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");

    std::unique_ptr<udp_peer> client;
    ASSERT_TRUE(in_namespace(far, [&] { client = std::make_unique<udp_peer>("10.0.0.2"); }));
    client->allow_broadcast();
    client->send_to(endpoint(to.address, 8000), number_bytes(2));
    auto reply = client->receive();
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, kind.reply(2, 4));
    EXPECT_EQ(text_of(reply->from), std::string(to.reply_from) + ":8000");
    EXPECT_FALSE(client->receive(50ms)) << "a second reply";
    std::string log = server.read_line().value_or("");
    log += server.read_line().value_or("");
    EXPECT_EQ(log, kind.log(*client, 4, 2));
}

INSTANTIATE_TEST_SUITE_P(Destinations, ServerOnALink,
                         testing::Combine(testing::ValuesIn(servers),
                                          testing::ValuesIn(destinations)),
                         server_and_row<destination>);

// A datagram to the all-hosts group, 224.0.0.1:8000, from a second host: Linux hands it to every
// socket bound to 0.0.0.0 on the port unless the socket refuses group traffic, and one forged
// datagram would then draw a reply from every server on the link. It must draw none and no log
// line; the request that follows it is the first the server logs and answers.
class ServerAndAGroup : public network_with_hosts,
                        public testing::WithParamInterface<server_kind> {};

TEST_P(ServerAndAGroup, TakesNothingSentToTheGroup)
{
    if (emulated()) {
        GTEST_SKIP() << "qemu-user passes no IP_MULTICAST_ALL to the kernel, so group traffic "
                        "reaches a program under it";
    }
    const server_kind& kind = GetParam();
    auto client = peer_on_linked_host();
    ASSERT_TRUE(client);
    test_program server(launch{.path = program(kind.program)}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    client->send_to(endpoint("224.0.0.1", 8000), number_bytes(1));
    EXPECT_FALSE(client->receive(300ms)) << "a reply to a datagram sent to a group";
    client->send_to(endpoint("10.0.0.1", 8000), number_bytes(2));
    auto reply = client->receive();
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->bytes, kind.reply(2, 4));
    std::string log = server.read_line().value_or("");
    log += server.read_line().value_or("");
    EXPECT_EQ(log, kind.log(*client, 4, 2));
    EXPECT_EQ(server.read_available(100ms), "");
}

INSTANTIATE_TEST_SUITE_P(Both, ServerAndAGroup, testing::ValuesIn(servers), server_name);

// The first sender the server sees may be 0.0.0.0: a host whose interface has no address yet (a
// DHCP client, say) broadcasts from there. Its log line must still name it.
class ServerOnABareLink : public network_with_hosts,
                          public testing::WithParamInterface<server_kind> {};

TEST_P(ServerOnABareLink, NamesASenderWithNoAddress)
{
    int far = new_host();
    ASSERT_GE(far, 0);
    link_directly(far);
    ASSERT_TRUE(ip(far, "addr flush dev eth2"));
    test_program server(launch{.path = program(GetParam().program)}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");

    std::unique_ptr<udp_peer> client;
    ASSERT_TRUE(in_namespace(far, [&] { client = std::make_unique<udp_peer>("0.0.0.0"); }));
    client->allow_broadcast();
    const char device[] = "eth2";
    ASSERT_EQ(setsockopt(client->fd(), SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device), 0);
    client->send_to(endpoint("255.255.255.255", 8000), number_bytes(2));
    std::string log = server.read_line().value_or("");
    log += server.read_line().value_or("");
    EXPECT_EQ(log, GetParam().log(*client, 4, 2));
    EXPECT_EQ(text_of(client->address()).substr(0, 8), "0.0.0.0:");
}

INSTANTIATE_TEST_SUITE_P(Both, ServerOnABareLink, testing::ValuesIn(servers), server_name);

// With stdout redirected the log is block-buffered; a stop signal must still leave every line
// in the file and end the server by that signal.
class ServerStop : public network_test,
                   public testing::WithParamInterface<std::tuple<server_kind, int>> {};

TEST_P(ServerStop, KeepsEveryLogLine)
{
    const auto& [kind, sig] = GetParam();
    test_program server(launch{.path = program(kind.program), .out = output_to::file},
                        this_build());
    ASSERT_TRUE(wait_until_port_bound(server.pid()));
    udp_peer client;
    auto exchanges = ask_in_turn(kind, client, 300);
    ASSERT_TRUE(exchanges);
    server.send_signal(sig);
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(killed_by(*status, sig)) << describe(*status);
    EXPECT_EQ(server.rest_of_output(), "bind success\n" + *exchanges);
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStop,
                         testing::Combine(testing::ValuesIn(servers),
                                          testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).program) + "_" +
                                    sigabbrev_np(std::get<1>(row.param));
                         });

// SIGALRM is not a stop signal: before any stop it ends a server by its default action, as it
// ends any program (status 142 from a shell), and is not taken for a tick of a stop.
class ServerAlarm : public network_test, public testing::WithParamInterface<server_kind> {};

TEST_P(ServerAlarm, EndsItByItsDefaultAction)
{
    test_program server(launch{.path = program(GetParam().program), .out = output_to::file},
                        this_build());
    ASSERT_TRUE(wait_until_port_bound(server.pid()));
    server.send_signal(SIGALRM);
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running after SIGALRM";
    EXPECT_TRUE(killed_by(*status, SIGALRM)) << describe(*status);
}

INSTANTIATE_TEST_SUITE_P(Both, ServerAlarm, testing::ValuesIn(servers), server_name);

// Stop signals that land while the server works through a burst of requests, with its log on
// each kind of standard output a server meets: a file; a pipe (a shell's `|`); an AF_UNIX stream
// socket, which is what journald gives a unit's standard output. The reader of a pipe or a socket
// keeps up (nothing left unread), is behind (lines left unread, though more still fit: a socket
// then polls as not writable, yet takes every write), or has stalled (nothing more fits). While
// the log can take bytes, every answered request must reach it in whole line pairs and in order,
// and the server ends by the first signal, whatever follows. A stalled reader holds the first
// stop until it reads; a second signal then ends the server at once, losing only the unread tail.
enum class reader { keeps_up, behind, stalled };

// Where two logs part, for a failure message that does not print them whole.
std::string where_they_part(const std::string& got, const std::string& wanted)
{
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
    }
    return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (" +
           std::to_string(wanted.size()) + " expected): \"" + got.substr(at, 60) + "\" for \"" +
           wanted.substr(at, 60) + "\"";
}

struct stop_case {
    const char* name;
    output_to out;
    reader log_reader;
    std::vector<int> signals;
};

std::vector<stop_case> stop_cases()
{
    const struct {
        const char* name;
        std::vector<int> signals;
    } patterns[] = {{"one", {SIGTERM}},
                    {"two_alike", {SIGTERM, SIGTERM}},
                    {"two_different", {SIGHUP, SIGTERM}}};
    std::vector<stop_case> cases;
    for (const auto& [name, signals] : patterns) {
        cases.push_back({name, output_to::file, reader::keeps_up, signals});
    }
    for (auto out : {output_to::pipe, output_to::socket}) {
        for (auto log_reader : {reader::keeps_up, reader::behind, reader::stalled}) {
            // A stalled pipe is StalledReader's, which knows the very exchange whose log write
            // blocks.
            if (out == output_to::pipe && log_reader == reader::stalled) {
                continue;
            }
            for (const auto& [name, signals] : patterns) {
                cases.push_back({name, out, log_reader, signals});
            }
        }
    }
    return cases;
}

std::string stop_case_name(const testing::TestParamInfo<std::tuple<server_kind, stop_case>>& row)
{
    const auto& [kind, how] = row.param;
    const char* out = how.out == output_to::file   ? "file"
                      : how.out == output_to::pipe ? "pipe"
                                                   : "socket";
    const char* log_reader = how.log_reader == reader::keeps_up ? "keeping_up"
                             : how.log_reader == reader::behind ? "behind"
                                                                : "stalled";
    return std::string(kind.program) + "_" + out + "_" + log_reader + "_" + how.name;
}

void PrintTo(const stop_case& row, std::ostream* out) { *out << row.name; }

class StopWhileLogging : public network_test,
                         public testing::WithParamInterface<std::tuple<server_kind, stop_case>> {};

TEST_P(StopWhileLogging, EndsByTheFirstSignal)
{
    const auto& [kind, how] = GetParam();
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    const bool stalled = how.log_reader == reader::stalled;
    const int first_signal = how.signals.front();
    // Signals that meet a busy server race with it: enough rounds to see, in one run, a fault
    // that shows once in ten. A stalled server is blocked when they come, every time alike.
    const int rounds = stalled ? 5 : 30;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_program server(launch{.path = program(kind.program), .out = how.out}, this_build());
        ASSERT_TRUE(wait_until_port_bound(server.pid()));
        udp_peer client;
        // Past its start: a signal before that ends it before it has printed anything.
        auto first = client.ask(number_bytes(2));
        ASSERT_TRUE(first);
        // What the log must hold before the burst's lines, and what the test has read of it.
        std::string expected = "bind success\n" + kind.log(client, 4, 2);
        std::string read;
        if (how.out != output_to::file) {
            // Read as far as the server has written, so that what is left unread comes after.
            while (read.size() < expected.size()) {
                auto line = server.read_line();
                ASSERT_TRUE(line) << "the first exchange is not in the log";
                read += *line;
            }
            ASSERT_TRUE(read == expected) << where_they_part(read, expected);
        }
        if (how.log_reader == reader::behind) {
            // About 70 exchanges' worth, line by line, as a server leaves them for a slow reader.
            std::string unread = fill_output(server, 80, 130);
            ASSERT_EQ(unread.size(), 80U * 130) << "the lines left unread do not fit";
            expected += unread;
            if (how.out == output_to::socket) {
                EXPECT_FALSE(output_polls_writable(server))
                    << "a socket this far behind should poll as not writable";
            }
        } else if (stalled) {
            expected += fill_output(server, SIZE_MAX, 4096);
            EXPECT_FALSE(output_polls_writable(server));
        }

        // The whole burst is queued before the server takes the first of it, as a burst comes. A
        // server that took each request as it came would write each exchange on its own, and on
        // a socket each write costs its buffer far more than its bytes (some 768 for a line): a
        // socket this far behind would then fill, and a second signal rightly end the server at
        // once.
        server.send_signal(SIGSTOP);
        ASSERT_TRUE(wait_until_stopped(server.pid()));
        std::vector<std::string> pairs;
        for (int number = 0; number < 200; ++number) {
            client.send_to(service, number_bytes(number));
            pairs.push_back(kind.log(client, 4, number));
        }
        server.send_signal(SIGCONT);
        int answered = 0;
        if (stalled) {
            // Until the server blocks in a log write, its stdio buffer full: it answers no more.
            while (client.receive(100ms)) {
                ++answered;
            }
        } else if (round % 2 == 1 && client.receive()) {
            ++answered; // the server is well into the queue when the signals come
        }
        server.send_signal(first_signal);
        // Taken before any other is sent: standard signals do not queue, so two alike sent back
        // to back may reach the server as one.
        if (stalled || how.signals.size() > 1) {
            ASSERT_TRUE(wait_until_taken(server.pid(), first_signal));
        }
        for (std::size_t i = 1; i < how.signals.size(); ++i) {
            server.send_signal(how.signals[i]);
        }
        std::optional<std::string> rest;
        if (stalled && how.signals.size() == 1) {
            EXPECT_TRUE(server.still_running_after(300ms)) << "the stop must wait for the reader";
        } else if (stalled) {
            EXPECT_TRUE(server.wait(1s)) << "still running a second after the second signal";
        }
        if (how.out == output_to::file) {
            ASSERT_TRUE(server.wait()) << "still running after the signals";
        } else {
            rest = server.read_to_end(20s);
            ASSERT_TRUE(rest) << "the server still runs with its log read";
        }
        auto status = server.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(killed_by(*status, first_signal)) << describe(*status);
        // The server has ended: every reply it sent is queued here already.
        while (client.receive(0ms)) {
            ++answered;
        }

        std::string log = rest ? read + *rest : server.rest_of_output();
        ASSERT_TRUE(log.starts_with(expected))
            << "the log before the burst is not whole, " << where_they_part(log, expected);
        std::size_t logged = 0;
        while (logged < pairs.size() && log.size() >= expected.size() + pairs[logged].size()) {
            expected += pairs[logged++];
        }
        if (stalled && how.signals.size() > 1) {
            // Ended with lines unwritten: only the tail may be lost, a line cut short included.
            std::string cut = log.substr(expected.size());
            EXPECT_TRUE(cut.empty() || (logged < pairs.size() && pairs[logged].starts_with(cut)))
                << "not line pairs in the order of the requests";
        } else {
            ASSERT_TRUE(log == expected) << "not whole line pairs in the order of the requests, "
                                         << where_they_part(log, expected);
            EXPECT_GE(logged, static_cast<std::size_t>(answered)) << "answered requests missing";
        }
        EXPECT_EQ(server.error_output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StopWhileLogging,
                         testing::Combine(testing::ValuesIn(servers),
                                          testing::ValuesIn(stop_cases())),
                         stop_case_name);

// A log read in bursts, 16 KiB every 50 ms, as a busy journald or a pager takes it, while a client
// floods the server, and two stop signals 1 ms or 50 ms apart: the pipe is full at most instants,
// yet its reader takes bytes, so every request the server answered has its lines in the log, and
// the server ends by the first signal. A rule that takes a full log for a stalled one ends the
// server at the second signal and loses them. Rounds enough to see a fault that shows once in ten.
class BurstReaderStop : public network_test,
                        public testing::WithParamInterface<std::tuple<server_kind, int>> {};

TEST_P(BurstReaderStop, KeepsEveryAnsweredRequest)
{
    const auto& [kind, gap] = GetParam();
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_program server(launch{.path = program(kind.program), .out = output_to::pipe},
                            this_build());
        ASSERT_TRUE(wait_until_port_bound(server.pid()));
        std::string log;
        std::thread reader([&log, fd = server.output_fd()] {
            const auto give_up = std::chrono::steady_clock::now() + 60s;
            char burst[16384];
            while (std::chrono::steady_clock::now() < give_up) {
                ssize_t n = read(fd, burst, sizeof burst);
                if (n == 0) {
                    return; // the server has ended
                }
                if (n > 0) {
                    log.append(burst, static_cast<std::size_t>(n));
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        udp_peer client;
        int answered = 0;
        // Some 300 ms of requests, 20 at a time, far more than the log's reader keeps up with.
        for (int i = 0; i < 300; ++i) {
            for (int j = 0; j < 20; ++j) {
                client.send_to(service, number_bytes(2));
            }
            while (client.receive(0ms)) {
                ++answered;
            }
            std::this_thread::sleep_for(1ms);
        }
        server.send_signal(SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        server.send_signal(SIGTERM);
        auto status = server.wait(30s);
        reader.join();
        ASSERT_TRUE(status) << "still running with its log read";
        EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
        while (client.receive(0ms)) {
            ++answered;
        }
        const std::string pair = kind.log(client, 4, 2);
        ASSERT_TRUE(log.starts_with("bind success\n"));
        std::size_t pairs = 0;
        std::size_t at = std::string("bind success\n").size();
        while (log.compare(at, pair.size(), pair) == 0) {
            at += pair.size();
            ++pairs;
        }
        EXPECT_EQ(at, log.size()) << "not whole line pairs: " << log.substr(at, 80);
        EXPECT_GE(pairs, static_cast<std::size_t>(answered)) << "answered requests missing";
        EXPECT_EQ(server.error_output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, BurstReaderStop,
                         testing::Combine(testing::ValuesIn(servers), testing::Values(1, 50)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).program) + "_" +
                                    std::to_string(std::get<1>(row.param)) + "ms";
                         });

// Standard output on a pipe whose reader has stalled, so that a log write blocks: one stop signal
// waits for the reader and loses nothing; a second one ends the server at once, by the first.
// Busy, the server blocks in the second log line of a known exchange, after its reply has left.
struct stall {
    const char* name;
    // The server blocks in the write-out it does before it waits for the next request; else in a
    // log write of its own, in the midst of a queue of requests, when stdio's buffer fills.
    bool idle;
    std::vector<int> signals;
};

const stall stalls[] = {
    {"busy_one_stop", false, {SIGTERM}},
    {"busy_second_stop", false, {SIGTERM, SIGINT}},
    {"idle_one_stop", true, {SIGTERM}},
    {"idle_second_stop", true, {SIGINT, SIGINT}},
};

void PrintTo(const stall& row, std::ostream* out) { *out << row.name; }

class StalledReader : public network_test,
                      public testing::WithParamInterface<std::tuple<server_kind, stall>> {
protected:
    // A number whose log lines, repeated from an empty buffer of `block` bytes, overflow it
    // within a second line: the request whose reply has left, not the one after it, is then the
    // one the blocked write holds. Returns the number and how many requests fit before it.
    static std::optional<std::pair<std::int32_t, std::size_t>>
    second_line_overflows(const server_kind& kind, const udp_peer& client, std::size_t block)
    {
        for (std::int32_t number = 0; number < 1000; ++number) {
            std::string pair = kind.log(client, 4, number);
            std::size_t first_line = pair.find('\n') + 1;
            std::size_t rest = block % pair.size();
            if (rest > first_line) {
                return std::pair{number, block / pair.size()};
            }
        }
        return std::nullopt;
    }
};

TEST_P(StalledReader, StopSignals)
{
    const auto& [kind, how] = GetParam();
    test_program server(launch{.path = program(kind.program), .out = output_to::pipe},
                        this_build());
    // Out once the server first waits: its stdio buffer is empty from here on.
    ASSERT_EQ(server.read_line(), "bind success\n");
    udp_peer client;
    // The pipe's block size, which is the size of the server's stdio buffer.
    struct stat about {};
    ASSERT_EQ(fstat(server.output_fd(), &about), 0);
    const auto block = static_cast<std::size_t>(about.st_blksize);
    std::string filler = fill_output(server, SIZE_MAX, 4096);
    std::string log = filler;
    if (how.idle) {
        // Answered, logged, and then the write-out blocks.
        ASSERT_TRUE(client.ask(number_bytes(2)));
        log += kind.log(client, 4, 2);
    } else {
        auto plan = second_line_overflows(kind, client, block);
        ASSERT_TRUE(plan) << "no number overflows a " << block << "-byte buffer in a second line";
        const auto [number, before] = *plan;
        const std::size_t requests = before + 4;
        if (requests > 150) {
            GTEST_SKIP() << "a " << block << "-byte stdio buffer takes more requests than a "
                         << "socket's receive queue is sure to hold";
        }
        // Queued while the server is stopped, so that it never waits between them.
        server.send_signal(SIGSTOP);
        ASSERT_TRUE(wait_until_stopped(server.pid()));
        const sockaddr_in service = endpoint("127.0.0.1", 8000);
        for (std::size_t i = 0; i < requests; ++i) {
            client.send_to(service, number_bytes(number));
        }
        server.send_signal(SIGCONT);
        int answered = 0;
        while (client.receive(500ms)) {
            log += kind.log(client, 4, number);
            ++answered;
        }
        // The reply leaves before the second log line is printed: a write that blocks there must
        // not hold it back.
        EXPECT_EQ(answered, static_cast<int>(before) + 1);
    }

    server.send_signal(how.signals[0]);
    ASSERT_TRUE(wait_until_taken(server.pid(), how.signals[0]));
    EXPECT_TRUE(server.still_running_after(300ms)) << "the first stop must wait for the reader";
    for (std::size_t i = 1; i < how.signals.size(); ++i) {
        server.send_signal(how.signals[i]);
    }
    auto gone = how.signals.size() > 1 ? server.wait(1s) : std::nullopt;
    auto output = server.read_to_end(20s);
    ASSERT_TRUE(output) << "the server still runs with its pipe drained";
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(killed_by(*status, how.signals.front())) << describe(*status);
    EXPECT_FALSE(client.receive(100ms)) << "a request answered after the stop";

    if (how.signals.size() == 1) {
        EXPECT_EQ(*output, log);
    } else {
        EXPECT_TRUE(gone) << "still running a second after the second stop signal";
        EXPECT_EQ(*output, log.substr(0, output->size())) << "only the unread tail may be lost";
        EXPECT_GE(output->size(), filler.size());
    }
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledReader,
                         testing::Combine(testing::ValuesIn(servers), testing::ValuesIn(stalls)),
                         server_and_row<stall>);

} // namespace
