// Both servers answer clients, not other services. A datagram from a port below 1024 or from port
// 8000 comes from a server, or is forged to look so, and a server would answer the reply in turn:
// such a datagram is logged and left unanswered, so one forged datagram starts no endless
// exchange between two servers, or between a server and itself.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/forged_datagrams.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

namespace {

using namespace std::chrono_literals;

const server_kind servers[] = {phrase_server_kind, square_server_kind};

// Ends `server` by SIGTERM and returns its whole log.
std::string stopped_log(process& server)
{
    server.send_signal(SIGTERM);
    auto status = server.wait();
    EXPECT_TRUE(status && killed_by(*status, SIGTERM))
        << (status ? describe(*status) : "still running");
    EXPECT_EQ(server.error_output(), "");
    return server.rest_of_output();
}

// A log of a few lines compared whole; one that ran away is only counted, not printed.
void expect_log(const std::string& log, const std::string& expected)
{
    const auto lines = std::count(log.begin(), log.end(), '\n');
    ASSERT_LE(lines, 3) << "an exchange that went on: " << lines << " log lines in 1 s";
    EXPECT_EQ(log, expected);
}

struct source_port {
    const char* name;
    std::uint16_t port; // 0: one the system picks
    bool answered;
};

void PrintTo(const source_port& row, std::ostream* out) { *out << row.name; }

// The services that answer datagrams (echo, DNS, NTP), the last port of the system's range and
// this suite's own; then the first port and the last one beyond them, and the system's choice.
const source_port source_ports[] = {
    {"echo", 7, false},           {"dns", 53, false},         {"ntp", 123, false},
    {"last_system", 1023, false}, {"service", 8000, false},   {"first_user", 1024, true},
    {"last", 65535, true},        {"system_picked", 0, true},
};

class FromPort : public network_with_hosts,
                 public testing::WithParamInterface<std::tuple<server_kind, source_port>> {};

TEST_P(FromPort, AnsweredOnlyFromAClientPort)
{
    const auto& [kind, source] = GetParam();
    int far = new_host();
    ASSERT_GE(far, 0);
    link_directly(far);
    test_program server(launch{.path = program(kind.program)}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    std::unique_ptr<udp_peer> peer;
    std::unique_ptr<udp_peer> client;
    const std::uint16_t source_port = source.port; // a structured binding cannot be captured
    ASSERT_TRUE(in_namespace(far, [&] {
        peer = std::make_unique<udp_peer>("10.0.0.2", source_port);
        client = std::make_unique<udp_peer>("10.0.0.2");
    }));
    const sockaddr_in service = endpoint("10.0.0.1", 8000);

    peer->send_to(service, number_bytes(2));
    std::string expected;
    if (source.answered) {
        auto reply = peer->receive();
        ASSERT_TRUE(reply) << "no reply to port " << peer->port();
        EXPECT_EQ(reply->bytes, kind.reply(2, 4));
        EXPECT_EQ(text_of(reply->from), "10.0.0.1:8000");
        expected = kind.log(*peer, 4, 2);
    } else {
        EXPECT_FALSE(peer->receive(500ms)) << "a reply to port " << peer->port();
        expected = unanswered_log(kind, peer->address(), 4, 2);
    }
    std::string log = server.read_line().value_or("");
    log += server.read_line().value_or("");
    EXPECT_EQ(log, expected);

    // The datagram set the number as any other does, and serving goes on: an empty request
    // from a client repeats that number.
    client->send_to(service, "");
    auto reply = client->receive();
    ASSERT_TRUE(reply) << "the server stopped answering";
    EXPECT_EQ(reply->bytes, kind.reply(2, 0));
    log = server.read_line().value_or("");
    log += server.read_line().value_or("");
    EXPECT_EQ(log, kind.log(*client, 0, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Both, FromPort, testing::Combine(testing::ValuesIn(servers), testing::ValuesIn(source_ports)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).program) + "_" + std::get<1>(row.param).name;
    });

struct server_pair {
    const server_kind* here;
    const server_kind* there;
};

void PrintTo(const server_pair& row, std::ostream* out)
{
    *out << row.here->program << "_" << row.there->program;
}

const server_pair server_pairs[] = {
    {&phrase_server_kind, &phrase_server_kind},
    {&square_server_kind, &square_server_kind},
    {&phrase_server_kind, &square_server_kind},
    {&square_server_kind, &phrase_server_kind},
};

class ForgedBetweenServers : public network_with_hosts,
                             public testing::WithParamInterface<server_pair> {};

// Two hosts with a server each; an attacker sends the far one a datagram that claims to come from
// the server here. Answered, the reply would go to the server here, which would answer it, and
// so on for ever.
TEST_P(ForgedBetweenServers, StartNoExchange)
{
    const server_pair& pair = GetParam();
    int far = new_host();
    ASSERT_GE(far, 0);
    link_directly(far);
    test_program here(launch{.path = program(pair.here->program), .out = output_to::file},
                      this_build());
    test_program there(
        launch{.path = program(pair.there->program), .out = output_to::file, .netns_fd = far},
        this_build());
    ASSERT_TRUE(wait_until_port_bound(here.pid()));
    ASSERT_TRUE(wait_until_port_bound(there.pid()));

    // Each host knows the other's link address before the forged datagram goes, so that it
    // crosses at once: queued behind an address resolution, it could take a second or more.
    std::unique_ptr<udp_peer> far_end;
    ASSERT_TRUE(in_namespace(far, [&] { far_end = std::make_unique<udp_peer>("10.0.0.2"); }));
    udp_peer near_end("10.0.0.1");
    near_end.send_to(far_end->address(), "there");
    ASSERT_TRUE(far_end->receive()) << "nothing crosses the link";
    far_end->send_to(near_end.address(), "back");
    ASSERT_TRUE(near_end.receive()) << "nothing crosses the link back";

    const sockaddr_in server_here = endpoint("10.0.0.1", 8000);
    send_forged(server_here, endpoint("10.0.0.2", 8000), number_bytes(2));
    std::this_thread::sleep_for(1s);

    expect_log(stopped_log(here), "bind success\n");
    expect_log(stopped_log(there),
               "bind success\n" + unanswered_log(*pair.there, server_here, 4, 2));
}

INSTANTIATE_TEST_SUITE_P(Pairs, ForgedBetweenServers, testing::ValuesIn(server_pairs),
                         [](const auto& row) {
                             return std::string(row.param.here->program) + "_" +
                                    row.param.there->program;
                         });

class ForgedFromItself : public network_test, public testing::WithParamInterface<server_kind> {};

// A datagram that claims to come from the server's own address and port: answered, the server
// would answer itself for ever.
TEST_P(ForgedFromItself, StartsNoExchange)
{
    const server_kind& kind = GetParam();
    test_program server(launch{.path = program(kind.program), .out = output_to::file},
                        this_build());
    ASSERT_TRUE(wait_until_port_bound(server.pid()));

    const sockaddr_in itself = endpoint("127.0.0.1", 8000);
    send_forged(itself, itself, number_bytes(2));
    std::this_thread::sleep_for(1s);

    expect_log(stopped_log(server), "bind success\n" + unanswered_log(kind, itself, 4, 2));
}

INSTANTIATE_TEST_SUITE_P(Both, ForgedFromItself, testing::ValuesIn(servers),
                         [](const auto& row) { return std::string(row.param.program); });

} // namespace
