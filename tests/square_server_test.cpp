// square_server end to end: real datagrams in, replies and log lines compared byte for byte.
// What it shares with phrase_server is tested for both in servers_test.cpp.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixture/netns.hpp"
#include "tests/fixture/process.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"
#include "tests/fixture/udp_peer.hpp"

namespace {

struct exchange {
    std::string request;
    std::string reply;
    std::size_t logged_bytes;
    std::int32_t logged_number;
};

struct conversation {
    const char* name;
    std::vector<exchange> exchanges;
};

void PrintTo(const conversation& row, std::ostream* out) { *out << row.name; }

const conversation conversations[] = {
    {"five", {{number_bytes(5), raw({0x19, 0, 0, 0}), 4, 5}}},
    {"minus_three", {{number_bytes(-3), raw({0x09, 0, 0, 0}), 4, -3}}},
    {"two_to_the_16_gives_0", {{number_bytes(65536), raw({0, 0, 0, 0}), 4, 65536}}},
    {"two_to_the_16_plus_1", {{number_bytes(65537), raw({0x01, 0x00, 0x02, 0x00}), 4, 65537}}},
    {"wraps_to_negative", {{number_bytes(46341), number_bytes(-2147479015), 4, 46341}}},
    {"extremes",
     {{number_bytes(INT32_MAX), raw({1, 0, 0, 0}), 4, INT32_MAX},
      {number_bytes(INT32_MIN), raw({0, 0, 0, 0}), 4, INT32_MIN}}},
    {"six_bytes_get_a_4_byte_reply", {{number_bytes(5) + "zz", raw({0x19, 0, 0, 0}), 4, 5}}},
    // 03 01 over 05 00 00 00 is 259; its square 67081 is 09 06 01 00, of which 2 bytes go back.
    {"short_request_keeps_upper_bytes",
     {{number_bytes(5), raw({0x19, 0, 0, 0}), 4, 5},
      {raw({0x03, 0x01}), raw({0x09, 0x06}), 2, 259}}},
    {"empty_request_repeats_the_number",
     {{number_bytes(7), raw({49, 0, 0, 0}), 4, 7}, {"", "", 0, 7}}},
    {"empty_first_request_is_0", {{"", "", 0, 0}}},
};

class SquareServer : public network_test, public testing::WithParamInterface<conversation> {};

TEST_P(SquareServer, RepliesAndLogs)
{
    process server(launch{.path = program("square_server")});
    ASSERT_EQ(server.read_line(), "bind success\n");
    udp_peer client;
    for (const auto& step : GetParam().exchanges) {
        SCOPED_TRACE(testing::PrintToString(step.request));
        auto reply = client.ask(step.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, step.reply);
        EXPECT_EQ(text_of(reply->from), "127.0.0.1:8000");
        std::string log = server.read_line().value_or("");
        log += server.read_line().value_or("");
        EXPECT_EQ(log, square_log(client, step.logged_bytes, step.logged_number));
    }
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SquareServer, testing::ValuesIn(conversations),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
