// phrase_server end to end: real datagrams in, replies and log lines compared byte for byte.
// What it shares with square_server is tested for both in servers_test.cpp.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

namespace {

using namespace std::chrono_literals;

class PhraseServer : public network_test {
protected:
    // Started with stdout on a pty, past its "bind success".
    std::unique_ptr<process> start_server(std::vector<std::string> arguments = {})
    {
        auto server = std::make_unique<test_program>(
            launch{.path = program("phrase_server"), .arguments = std::move(arguments)},
            this_build());
        EXPECT_EQ(server->read_line(), "bind success\n");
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

// 3 with its leading byte, in the host's byte order, made FF.
const std::string spoilt_three = number_bytes(overwritten(3, "\xff"));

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
    // On x86-64, 01 over 02 01 00 00 is 257; on a big-endian host, 01 over 00 00 01 02 is
    // 16777474. Neither is in the table.
    {"short_datagram_keeps_upper_bytes",
     {{number_bytes(258), "", 258},
      {"\x01", phrase_reply(overwritten(258, "\x01")), overwritten(258, "\x01")}}},
    // 3 with its leading byte made FF (255 on x86-64), then that byte put back by a 1-byte
    // datagram: 3 again, in either byte order.
    {"short_datagram_into_a_table_number",
     {{spoilt_three, "", overwritten(3, "\xff")}, {number_bytes(3).substr(0, 1), "mivex888", 3}}},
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
        std::string log = server->read_line().value_or("");
        log += server->read_line().value_or("");
        EXPECT_EQ(log, phrase_log(client, taken, step.logged_number, step.reply));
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
        std::string log = server->read_line().value_or("");
        log += server->read_line().value_or("");
        EXPECT_EQ(log, phrase_log(each.peer, 4, each.number, each.reply));
    }
}

} // namespace
