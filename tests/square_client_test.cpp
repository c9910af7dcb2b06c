// square_client end to end: its one request checked at a scripted or a real server, its output
// compared byte for byte.

#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/forged_datagrams.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

// The whole standard output of a run that got its reply: the line that confirms the sending, then
// the number, each ended by a newline.
std::string result(std::int32_t number)
{
    return "发送成功\n从服务器获取的数据为 " + std::to_string(number) + "\n";
}

class SquareClient : public network_test {
protected:
    // Waits for the client to end before it compares the output whole, so a missing or an extra
    // line fails too. A failed ASSERT leaves only this helper, and the calling test goes on after
    // it.
    void expect_run(process& client, const std::string& output, int code = 0)
    {
        auto status = client.wait();
        ASSERT_TRUE(status) << "still running; it printed: " << client.read_available();
        EXPECT_TRUE(exited_with(*status, code)) << describe(*status);
        EXPECT_EQ(client.rest_of_output(), output);
    }
};

struct answer {
    const char* name;
    std::string reply;
    std::int32_t printed;
};

void PrintTo(const answer& row, std::ostream* out) { *out << row.name; }

// The client's number is still the 5 it sent when the reply is written over it, so bytes the reply
// does not reach keep their old value.
const answer answers[] = {
    {"four_bytes", number_bytes(25), 25},
    {"empty_reply_leaves_the_5", "", 5},
    // On x86-64, 00 01 over 05 00 00 00 is 256.
    {"two_bytes_over_the_5", raw({0x00, 0x01}), overwritten(5, raw({0x00, 0x01}))},
    {"six_bytes_cut_to_4", number_bytes(-7) + "zz", -7},
};

class SquareClientAnswer : public SquareClient, public testing::WithParamInterface<answer> {};

TEST_P(SquareClientAnswer, PrintsTheNumber)
{
    udp_peer server("127.0.0.1", 8000);
    test_program client(launch{.path = program("square_client")}, this_build());
    auto request = server.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, number_bytes(5));
    server.send_to(request->from, GetParam().reply);
    expect_run(client, result(GetParam().printed));
    EXPECT_EQ(client.error_output(), "");
    EXPECT_FALSE(server.receive(50ms)) << "only one request is sent";
}

INSTANTIATE_TEST_SUITE_P(Cases, SquareClientAnswer, testing::ValuesIn(answers),
                         [](const auto& row) { return std::string(row.param.name); });

// Against the real servers: the square of 5, and the phrase server's empty reply to 5.
TEST_F(SquareClient, AgainstTheRealServers)
{
    for (auto [name, printed] : {std::pair{"square_server", 25}, std::pair{"phrase_server", 5}}) {
        SCOPED_TRACE(name);
        test_program server(launch{.path = program(name)}, this_build());
        ASSERT_EQ(server.read_line(), "bind success\n");
        test_program client(launch{.path = program("square_client")}, this_build());
        expect_run(client, result(printed));
    }
}

TEST_F(SquareClient, TakesOnlyTheServersReply)
{
    udp_peer server("127.0.0.1", 8000);
    udp_peer other_port("127.0.0.1");
    udp_peer other_address("127.0.0.2", 8000);
    test_program client(launch{.path = program("square_client")}, this_build());
    auto request = server.receive();
    ASSERT_TRUE(request);
    // Short strangers' datagrams, which would change the number if they were taken.
    other_port.send_to(request->from, raw({0x07, 0x00}));
    other_address.send_to(request->from, number_bytes(99));
    for (int wave = 0; wave < 10; ++wave) {
        flood_from_strangers(request->from, 200);
        ASSERT_TRUE(wait_until_drained(ntohs(request->from.sin_port)));
    }
    server.send_to(request->from, "");
    expect_run(client, result(5));
}

TEST_F(SquareClient, WaitsWhenNoServerListens)
{
    test_program client(launch{.path = program("square_client")}, this_build());
    EXPECT_EQ(client.read_line(), "发送成功\n");
    EXPECT_TRUE(client.still_running_after(300ms));
    EXPECT_EQ(client.read_available(), "");
}

TEST_F(SquareClient, FailedSendIsNotConfirmed)
{
    udp_peer server("127.0.0.1", 8000);
    test_program client(
        launch{.path = program("square_client"), .refuse = refusal{"sendto", ENETUNREACH}},
        this_build());
    EXPECT_TRUE(client.still_running_after(300ms)) << "it must wait for a reply all the same";
    EXPECT_FALSE(server.receive(0ms)) << "the refused request arrived";
    EXPECT_EQ(client.read_available(), "");
    EXPECT_EQ(client.error_output(), "");
}

TEST_F(SquareClient, SocketFailure)
{
    test_program client(
        launch{.path = program("square_client"), .refuse = refusal{"socket", EACCES}},
        this_build());
    expect_run(client, "", 255);
    EXPECT_EQ(client.error_output(), "socket: Permission denied\n");
}

TEST_F(SquareClient, ReceiveFailure)
{
    test_program client(
        launch{.path = program("square_client"), .refuse = refusal{"recvfrom", EBADF}},
        this_build());
    expect_run(client, "发送成功\n", 1);
    EXPECT_EQ(client.error_output(), "recvfrom: Bad file descriptor\n");
}

} // namespace
