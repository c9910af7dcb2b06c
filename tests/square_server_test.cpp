// square_server end to end: real datagrams in, replies and log lines compared byte for byte.
// What it shares with phrase_server is tested for both in servers_test.cpp.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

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

// The square as the reply carries it: its leading `taken` bytes, in the host's byte order.
std::string square_bytes(std::int32_t number, std::size_t taken)
{
    return number_bytes(wrapped_square(number)).substr(0, taken);
}

// The request 03 01 over the 5 that the request before it left.
const std::string three_one = raw({0x03, 0x01});
const std::int32_t three_one_over_5 = overwritten(5, three_one);

const conversation conversations[] = {
    {"five", {{number_bytes(5), number_bytes(25), 4, 5}}},
    {"minus_three", {{number_bytes(-3), number_bytes(9), 4, -3}}},
    {"two_to_the_16_gives_0", {{number_bytes(65536), number_bytes(0), 4, 65536}}},
    {"two_to_the_16_plus_1", {{number_bytes(65537), number_bytes(131073), 4, 65537}}},
    {"wraps_to_negative", {{number_bytes(46341), number_bytes(-2147479015), 4, 46341}}},
    {"extremes",
     {{number_bytes(INT32_MAX), number_bytes(1), 4, INT32_MAX},
      {number_bytes(INT32_MIN), number_bytes(0), 4, INT32_MIN}}},
    {"six_bytes_get_a_4_byte_reply", {{number_bytes(5) + "zz", number_bytes(25), 4, 5}}},
    // On x86-64, 03 01 over 05 00 00 00 is 259; its square 67081 is 09 06 01 00, of which 2 bytes
    // go back. On a big-endian host, 03 01 00 05 is 50397189.
    {"short_request_keeps_upper_bytes",
     {{number_bytes(5), number_bytes(25), 4, 5},
      {three_one, square_bytes(three_one_over_5, 2), 2, three_one_over_5}}},
    {"empty_request_repeats_the_number",
     {{number_bytes(7), number_bytes(49), 4, 7}, {"", "", 0, 7}}},
    {"empty_first_request_is_0", {{"", "", 0, 0}}},
};

class SquareServer : public network_test, public testing::WithParamInterface<conversation> {};

TEST_P(SquareServer, RepliesAndLogs)
{
    test_program server(launch{.path = program("square_server")}, this_build());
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
