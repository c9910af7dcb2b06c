// phrase_server end to end: real datagrams in, replies and log lines compared byte for byte.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include "tests/fixture/netns.hpp"
#include "tests/fixture/process.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/udp_peer.hpp"

namespace {

std::string received_line(const udp_peer& from, std::size_t bytes, std::int32_t number)
{
    return "从 " + text_of(from.address()) + " 位置接收到的数字为(" + std::to_string(bytes) +
           " Bytes): " + std::to_string(number) + "\n";
}

std::string sent_line(const std::string& reply) { return "发送回去内容为 " + reply + "\n"; }

class PhraseServer : public network_test {
protected:
    // Started with stdout on a pty, past its "bind success".
    std::unique_ptr<process> start_server(std::vector<std::string> arguments = {})
    {
        auto server = std::make_unique<process>(
            launch{.path = program("phrase_server"), .arguments = std::move(arguments)});
        EXPECT_EQ(server->read_line(), "bind success\n");
        return server;
    }

    // Started with stdout on a file, once it holds the port.
    std::unique_ptr<process> start_logging_to_file()
    {
        auto server = std::make_unique<process>(
            launch{.path = program("phrase_server"), .out = output_to::file});
        EXPECT_TRUE(wait_until_port_bound(server->pid()));
        return server;
    }
};

// One request of a conversation with a fresh server, and what must come of it.
struct exchange {
    std::string request;
    std::string reply;
    std::int32_t logged_number;
};

struct conversation {
    const char* name;
    std::vector<exchange> exchanges;
};

std::string starts_with_number(std::int32_t number, std::size_t length, char filler)
{
    std::string bytes = number_bytes(number);
    bytes.resize(length, filler);
    return bytes;
}

const conversation conversations[] = {
    {"table",
     {{number_bytes(1), "mivex666", 1},
      {number_bytes(2), "ruko good", 2},
      {number_bytes(3), "mivex888", 3},
      {number_bytes(4), "bye", 4}}},
    {"outside_the_table",
     {{number_bytes(0), "", 0},
      {number_bytes(5), "", 5},
      {number_bytes(-1), "", -1},
      {number_bytes(INT32_MAX), "", INT32_MAX},
      {number_bytes(INT32_MIN), "", INT32_MIN}}},
    {"long_datagrams_give_4_bytes",
     {{starts_with_number(2, 6, '\xAB'), "ruko good", 2},
      {starts_with_number(1, 65000, 'x'), "mivex666", 1}}},
    {"empty_first_datagram_is_0", {{"", "", 0}}},
    {"short_datagram_keeps_upper_bytes", {{number_bytes(258), "", 258}, {"\x01", "", 257}}},
    {"short_datagram_into_a_table_number",
     {{number_bytes(2), "ruko good", 2}, {"\x03", "mivex888", 3}}},
    {"empty_datagram_repeats_the_reply", {{number_bytes(2), "ruko good", 2}, {"", "ruko good", 2}}},
};

void PrintTo(const conversation& row, std::ostream* out) { *out << row.name; }

class PhraseServerConversation : public PhraseServer,
                                 public testing::WithParamInterface<conversation> {};

TEST_P(PhraseServerConversation, RepliesAndLogs)
{
    auto server = start_server();
    udp_peer client;
    for (const auto& step : GetParam().exchanges) {
        SCOPED_TRACE(testing::PrintToString(step.request.substr(0, 8)));
        auto reply = client.ask(step.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, step.reply);
        EXPECT_EQ(text_of(reply->from), "127.0.0.1:8000");
        std::size_t taken = std::min<std::size_t>(step.request.size(), 4);
        EXPECT_EQ(server->read_line(), received_line(client, taken, step.logged_number));
        EXPECT_EQ(server->read_line(), sent_line(step.reply));
    }
    EXPECT_TRUE(server->still_running_after(0ms));
    EXPECT_EQ(server->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PhraseServerConversation, testing::ValuesIn(conversations),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PhraseServer, EachSenderGetsItsOwnReply)
{
    auto server = start_server();
    udp_peer first("127.0.0.1");
    udp_peer second("127.0.0.2");
    udp_peer third("127.0.0.1");
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    first.send_to(service, number_bytes(1));
    second.send_to(service, number_bytes(2));
    third.send_to(service, number_bytes(3));

    struct expectation {
        const udp_peer& peer;
        std::int32_t number;
        std::string reply;
    };
    for (const expectation& each :
         {expectation{first, 1, "mivex666"}, {second, 2, "ruko good"}, {third, 3, "mivex888"}}) {
        auto reply = each.peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, each.reply);
        EXPECT_FALSE(each.peer.receive(50ms)) << "a second reply reached the same peer";
        EXPECT_EQ(server->read_line(), received_line(each.peer, 4, each.number));
        EXPECT_EQ(server->read_line(), sent_line(each.reply));
    }
}

TEST_F(PhraseServer, GoesOnAfterRepliesToClosedPorts)
{
    auto server = start_server();
    const sockaddr_in service = endpoint("127.0.0.1", 8000);
    for (int i = 0; i < 20; ++i) {
        udp_peer gone;
        gone.send_to(service, number_bytes(1));
        gone.close_now();
    }
    udp_peer client;
    auto reply = client.ask(number_bytes(2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, "ruko good");
    for (int i = 0; i < 2 * 20; ++i) {
        ASSERT_TRUE(server->read_line());
    }
    EXPECT_EQ(server->read_line(), received_line(client, 4, 2));
    EXPECT_EQ(server->error_output(), "");
}

TEST_F(PhraseServer, IgnoresItsArguments)
{
    auto server = start_server({"9000", "--help", "-p", "1"});
    udp_peer client;
    auto reply = client.ask(number_bytes(1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, "mivex666");
}

TEST_F(PhraseServer, SecondServerFailsAtBind)
{
    auto first = start_server();
    process second(launch{.path = program("phrase_server")});
    auto status = second.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 0)) << describe(*status);
    EXPECT_EQ(second.error_output(), "bind: Address already in use\n");
    EXPECT_EQ(second.rest_of_output(), "");

    udp_peer client;
    auto reply = client.ask(number_bytes(3));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, "mivex888");
}

TEST_F(PhraseServer, SocketFailure)
{
    process server(
        launch{.path = program("phrase_server"), .refuse = refusal{__NR_socket, EACCES}});
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 255)) << describe(*status);
    EXPECT_EQ(server.error_output(), "socket: Permission denied\n");
    EXPECT_EQ(server.rest_of_output(), "");
}

TEST_F(PhraseServer, ReceiveFailure)
{
    process server(
        launch{.path = program("phrase_server"), .refuse = refusal{__NR_recvfrom, EBADF}});
    EXPECT_EQ(server.read_line(), "bind success\n");
    auto status = server.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 0)) << describe(*status);
    EXPECT_EQ(server.error_output(), "recvfrom: Bad file descriptor\n");
    EXPECT_EQ(server.rest_of_output(), "");
}

// With stdout redirected the log is block-buffered; a stop signal must still leave every line
// in the file and end the server by that signal.
class PhraseServerStop : public PhraseServer, public testing::WithParamInterface<int> {};

TEST_P(PhraseServerStop, KeepsEveryLogLine)
{
    auto server = start_logging_to_file();
    udp_peer client;
    std::string expected = "bind success\n";
    const int requests = 300;
    for (int i = 0; i < requests; ++i) {
        std::int32_t number = i % 6;
        const char* texts[] = {"", "mivex666", "ruko good", "mivex888", "bye", ""};
        auto reply = client.ask(number_bytes(number));
        ASSERT_TRUE(reply) << "request " << i;
        ASSERT_EQ(reply->bytes, texts[number]);
        expected += received_line(client, 4, number) + sent_line(texts[number]);
    }
    server->send_signal(GetParam());
    auto status = server->wait();
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(killed_by(*status, GetParam())) << describe(*status);
    EXPECT_EQ(server->rest_of_output(), expected);
    EXPECT_EQ(server->error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, PhraseServerStop, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

// Signals that land while the server is busy printing, and just before it blocks: it must
// neither hang in its receive nor leave half a log.
TEST_F(PhraseServer, StopSignalDuringABurst)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto server = start_logging_to_file();
        udp_peer client;
        const sockaddr_in service = endpoint("127.0.0.1", 8000);
        for (int i = 0; i < 40; ++i) {
            client.send_to(service, number_bytes(2));
        }
        if (round % 2 == 1) {
            client.receive(); // let the server get going before the signal
        }
        server->send_signal(SIGTERM);
        auto status = server->wait();
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);

        std::string log = server->rest_of_output();
        std::string pair = received_line(client, 4, 2) + sent_line("ruko good");
        ASSERT_EQ(log.substr(0, 13), "bind success\n");
        std::string rest = log.substr(13);
        ASSERT_EQ(rest.size() % pair.size(), 0U) << rest;
        for (std::size_t at = 0; at < rest.size(); at += pair.size()) {
            ASSERT_EQ(rest.substr(at, pair.size()), pair);
        }
    }
}

} // namespace
