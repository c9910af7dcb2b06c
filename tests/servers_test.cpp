// What holds for both servers alike: failures at start, strangers that vanish, arguments, and a
// stop signal that must leave the whole log behind.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include "tests/fixture/netns.hpp"
#include "tests/fixture/process.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"
#include "tests/fixture/udp_peer.hpp"

namespace {

const server_kind servers[] = {phrase_server_kind, square_server_kind};

class Server : public network_test, public testing::WithParamInterface<server_kind> {
protected:
    launch how(output_to out = output_to::pty) const
    {
        return launch{.path = program(GetParam().program), .out = out};
    }

    std::unique_ptr<process> start_server()
    {
        auto server = std::make_unique<process>(how());
        EXPECT_EQ(server->read_line(), "bind success\n");
        return server;
    }
};

std::string server_name(const testing::TestParamInfo<server_kind>& row)
{
    return row.param.program;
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
    process server(with_arguments);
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
        process second(launch{.path = program(other.program)});
        auto status = second.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(exited_with(*status, 0)) << describe(*status);
        EXPECT_EQ(second.error_output(), "bind: Address already in use\n");
        EXPECT_EQ(second.rest_of_output(), "");
    }
    udp_peer client;
    auto reply = client.ask(number_bytes(3));
    ASSERT_TRUE(reply) << "the first server must go on serving";
    EXPECT_EQ(reply->bytes, GetParam().reply(3, 4));
}

TEST_P(Server, SocketFailure)
{
    launch refused = how();
    refused.refuse = refusal{__NR_socket, EACCES};
    process server(refused);
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 255)) << describe(*status);
    EXPECT_EQ(server.error_output(), "socket: Permission denied\n");
    EXPECT_EQ(server.rest_of_output(), "");
}

TEST_P(Server, ReceiveFailure)
{
    launch refused = how();
    refused.refuse = refusal{__NR_recvfrom, EBADF};
    process server(refused);
    EXPECT_EQ(server.read_line(), "bind success\n");
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 0)) << describe(*status);
    EXPECT_EQ(server.error_output(), "recvfrom: Bad file descriptor\n");
    EXPECT_EQ(server.rest_of_output(), "");
}

// Signals that land while the server is busy printing, and just before it blocks: it must
// neither hang in its receive nor leave half a log.
TEST_P(Server, StopSignalDuringABurst)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        process server(how(output_to::file));
        // Past its start: a signal before that ends it before it has printed anything.
        ASSERT_TRUE(wait_until_catching(server.pid(), SIGTERM));
        udp_peer client;
        const sockaddr_in service = endpoint("127.0.0.1", 8000);
        for (int i = 0; i < 40; ++i) {
            client.send_to(service, number_bytes(2));
        }
        if (round % 2 == 1) {
            client.receive(); // let the server get going before the signal
        }
        server.send_signal(SIGTERM);
        auto status = server.wait();
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);

        std::string log = server.rest_of_output();
        std::string pair = GetParam().log(client, 4, 2);
        ASSERT_EQ(log.substr(0, 13), "bind success\n");
        std::string rest = log.substr(13);
        ASSERT_EQ(rest.size() % pair.size(), 0U) << rest;
        for (std::size_t at = 0; at < rest.size(); at += pair.size()) {
            ASSERT_EQ(rest.substr(at, pair.size()), pair);
        }
    }
}

// Started under nohup, a server must go on ignoring SIGHUP.
TEST_P(Server, IgnoredHangupStaysIgnored)
{
    launch nohup = how(output_to::file);
    nohup.ignore_sighup = true;
    process server(nohup);
    ASSERT_TRUE(wait_until_catching(server.pid(), SIGTERM));
    server.send_signal(SIGHUP);
    udp_peer client;
    auto reply = client.ask(number_bytes(2));
    ASSERT_TRUE(reply) << "the hangup ended the server";
    EXPECT_EQ(reply->bytes, GetParam().reply(2, 4));
    server.send_signal(SIGTERM);
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);
    EXPECT_EQ(server.rest_of_output(), "bind success\n" + GetParam().log(client, 4, 2));
}

INSTANTIATE_TEST_SUITE_P(Both, Server, testing::ValuesIn(servers), server_name);

// With stdout redirected the log is block-buffered; a stop signal must still leave every line
// in the file and end the server by that signal.
class ServerStop : public network_test,
                   public testing::WithParamInterface<std::tuple<server_kind, int>> {};

TEST_P(ServerStop, KeepsEveryLogLine)
{
    const auto& [kind, sig] = GetParam();
    process server(launch{.path = program(kind.program), .out = output_to::file});
    ASSERT_TRUE(wait_until_port_bound(server.pid()));
    udp_peer client;
    std::string expected = "bind success\n";
    for (int i = 0; i < 300; ++i) {
        std::int32_t number = i % 6;
        auto reply = client.ask(number_bytes(number));
        ASSERT_TRUE(reply) << "request " << i;
        ASSERT_EQ(reply->bytes, kind.reply(number, 4));
        expected += kind.log(client, 4, number);
    }
    server.send_signal(sig);
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(killed_by(*status, sig)) << describe(*status);
    EXPECT_EQ(server.rest_of_output(), expected);
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerStop,
                         testing::Combine(testing::ValuesIn(servers),
                                          testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).program) + "_" +
                                    sigabbrev_np(std::get<1>(row.param));
                         });

} // namespace
