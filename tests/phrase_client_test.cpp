// phrase_client end to end: typed input in, datagrams checked at a scripted or the real server,
// the console transcript compared byte for byte.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/forged_datagrams.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

const std::string prompt = "请输入内容:\n";
const std::string sent = "发送成功\n";

std::string reply_line(const std::string& text) { return "从服务器获取内容为 " + text + "\n"; }

// What one prompt prints when its reply carries `text`.
std::string round_trip(const std::string& text) { return prompt + sent + reply_line(text); }

class PhraseClient : public network_test {
protected:
    // Closing the pipe lets the client meet end of input once the text is used up, which the
    // session rows expect to be sent as 5. Pass false to keep stdin open.
    std::unique_ptr<process> start_client(const std::string& input, bool end_input = true)
    {
        auto client = std::make_unique<test_program>(
            launch{.path = program("phrase_client"), .stdin_pipe = true}, this_build());
        client->write_input(input);
        if (end_input) {
            client->close_input();
        }
        return client;
    }

    // A failed ASSERT returns from this helper alone, so the caller still runs its own later
    // checks. It also keeps an empty status from being dereferenced.
    void expect_exit(process& client, int code)
    {
        auto status = client.wait();
        ASSERT_TRUE(status) << "still running; it printed: " << client.read_available();
        EXPECT_TRUE(exited_with(*status, code)) << describe(*status);
    }
};

// The number the scripted server must receive for a prompt, and what it answers.
struct exchange {
    std::int32_t number;
    std::string reply;
};

// The input is written in one go, while the exchanges are played in order. After the last one the
// client must exit with 0 and send nothing more.
struct session {
    const char* name;
    std::string input;
    std::vector<exchange> exchanges;
};

// A session ends on a reply that starts with "bye", or after the reply to the 5 that stands for
// end of input; so "1\n" gives two exchanges, 1 and 5. Numbers out of range clamp: 4294967298 is
// 2^32 + 2, so a client that kept just the low 32 bits would send 2 where INT32_MAX is expected.
// In nul_bytes the literal is split so that 7 does not join the octal escape before it, and the
// length 6 is given because a plain C string would stop at the first zero.
const session sessions[] = {
    {"several_numbers_on_one_line", "1 2\n4\n", {{1, "mivex666"}, {2, "ruko good"}, {4, "bye"}}},
    {"white_space_blank_lines_and_signs",
     " \n\n\t +3\n-1\n4",
     {{3, "mivex888"}, {-1, ""}, {4, "bye"}}},
    {"ended_input_sends_5_then_ends", "1\n", {{1, "mivex666"}, {5, ""}}},
    {"no_input_at_all", "", {{5, ""}}},
    {"input_ends_inside_a_number", "12", {{12, ""}, {5, ""}}},
    {"sign_then_end", "-", {{5, ""}}},
    {"not_a_number_drops_its_line", "abc 4\n2\n4\n", {{5, ""}, {2, "ruko good"}, {4, "bye"}}},
    {"text_after_a_number", "3abc 4\n4\n", {{3, "mivex888"}, {5, ""}, {4, "bye"}}},
    {"beyond_32_bits_is_the_nearest_bound",
     "4294967298\n-99999999999999999999999\n2147483648\n-2147483649\n2147483647\n-2147483648\n4\n",
     {{INT32_MAX, ""},
      {INT32_MIN, ""},
      {INT32_MAX, ""},
      {INT32_MIN, ""},
      {INT32_MAX, ""},
      {INT32_MIN, ""},
      {4, "bye"}}},
    {"ten_thousand_digits", std::string(10000, '9') + "\n4\n", {{INT32_MAX, ""}, {4, "bye"}}},
    {"line_of_a_megabyte", std::string(1 << 20, 'a') + "\n4\n", {{5, ""}, {4, "bye"}}},
    {"nul_bytes",
     std::string("\0\0"
                 "7\n4\n",
                 6),
     {{5, ""}, {4, "bye"}}},
    {"bytes_that_are_not_utf8", "\xff\xfe\xc3\n2\n4\n", {{5, ""}, {2, "ruko good"}, {4, "bye"}}},
    {"ends_inside_ten_thousand_digits", "+" + std::string(10000, '8'), {{INT32_MAX, ""}, {5, ""}}},
    {"byebye_ends", "1\n2\n", {{1, "byebye"}}},
    {"BYE_and_by_do_not_end", "1\n1\n1\n", {{1, "BYE"}, {1, "by"}, {1, "bye"}}},
    {"reply_with_a_zero_byte", "1\n1\n", {{1, std::string("ab\0cd", 5)}, {1, "bye"}}},
    {"reply_of_200_bytes", "1\n1\n", {{1, std::string(200, 'x')}, {1, "bye"}}},
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure instead of
// dumping the struct.
void PrintTo(const session& row, std::ostream* out) { *out << row.name; }

// Models what the client shows of a reply: the first 128 bytes, then the text up to a zero byte.
// 200 x's become 128, and "ab\0cd" becomes "ab". Without a zero byte, find returns npos and substr
// keeps everything.
std::string printed(const std::string& reply)
{
    std::string text = reply.substr(0, 128);
    return text.substr(0, text.find('\0'));
}

class PhraseClientSession : public PhraseClient, public testing::WithParamInterface<session> {};

TEST_P(PhraseClientSession, SendsAndPrints)
{
    // Must be bound before the client starts: a datagram sent to a closed port is lost, and the
    // client would wait for a reply that never comes.
    udp_peer server("127.0.0.1", 8000);
    auto client = start_client(GetParam().input);
    std::string expected;
    for (const auto& step : GetParam().exchanges) {
        auto request = server.receive();
        ASSERT_TRUE(request) << "no request; the client printed: " << client->read_available();
        EXPECT_EQ(request->bytes, number_bytes(step.number));
        server.send_to(request->from, step.reply);
        expected += round_trip(printed(step.reply));
    }
    expect_exit(*client, 0);
    EXPECT_EQ(client->rest_of_output(), expected);
    EXPECT_EQ(client->error_output(), "");
    EXPECT_FALSE(server.receive(50ms)) << "a request too many";
}

INSTANTIATE_TEST_SUITE_P(Cases, PhraseClientSession, testing::ValuesIn(sessions),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PhraseClient, ConversationWithTheRealServer)
{
    test_program server(launch{.path = program("phrase_server")}, this_build());
    // Waiting for this line ensures that the server is bound before the client sends its first
    // number.
    ASSERT_EQ(server.read_line(), "bind success\n");
    auto client = start_client("1\n2\n3\n7\n4\n");
    expect_exit(*client, 0);
    EXPECT_EQ(client->rest_of_output(), round_trip("mivex666") + round_trip("ruko good") +
                                            round_trip("mivex888") + round_trip("") +
                                            round_trip("bye"));
    EXPECT_EQ(client->error_output(), "");
    // Five requests were made, and the server logs two lines for each: the number received and the
    // reply sent.
    for (int line = 0; line < 2 * 5; ++line) {
        EXPECT_TRUE(server.read_line());
    }
}

TEST_F(PhraseClient, TakesOnlyTheServersReply)
{
    udp_peer server("127.0.0.1", 8000);
    // Each stranger matches the server in one half of its endpoint: this one in the address, the
    // next in port 8000. A client that compared just one half would accept a "bye" from one of
    // them and end early.
    udp_peer other_port("127.0.0.1");
    udp_peer other_address("127.0.0.2", 8000);
    auto client = start_client("1\n2\n");
    auto request = server.receive();
    ASSERT_TRUE(request);
    other_port.send_to(request->from, "bye");
    other_address.send_to(request->from, "bye");
    // Sends 2000 forged datagrams in waves of 200. Draining the client's socket after each wave
    // keeps its receive queue from filling up, since a full queue would drop the server's real
    // reply too.
    for (int wave = 0; wave < 10; ++wave) {
        flood_from_strangers(request->from, 200);
        ASSERT_TRUE(wait_until_drained(ntohs(request->from.sin_port)));
    }
    server.send_to(request->from, "mivex666");

    // A stranger's "bye" and then the server's empty reply: "bye" is judged on the bytes of
    // this reply, not on what the buffer held before.
    request = server.receive();
    ASSERT_TRUE(request) << "the client took a stranger's bye";
    EXPECT_EQ(request->bytes, number_bytes(2));
    other_port.send_to(request->from, "bye");
    ASSERT_TRUE(wait_until_drained(ntohs(request->from.sin_port)));
    server.send_to(request->from, "");

    request = server.receive();
    ASSERT_TRUE(request) << "the client ended on a stranger's bye";
    // The input ran out after 2, so a client that is still going sends 5 here.
    EXPECT_EQ(request->bytes, number_bytes(5));
    server.send_to(request->from, "");
    expect_exit(*client, 0);
    EXPECT_EQ(client->rest_of_output(), round_trip("mivex666") + round_trip("") + round_trip(""));
}

TEST_F(PhraseClient, WaitsWhenNoServerListens)
{
    auto client = start_client("1\n", false);
    EXPECT_EQ(client->read_line(), prompt);
    EXPECT_EQ(client->read_line(), sent);
    // Linux does not by default report a closed port's ICMP refusal on an unconnected UDP socket,
    // so the receive goes on blocking. On a connected socket it would fail here.
    EXPECT_TRUE(client->still_running_after(300ms));
    EXPECT_EQ(client->read_available(), "");
}

TEST_F(PhraseClient, InteractiveOnATerminal)
{
    udp_peer server("127.0.0.1", 8000);
    // Without stdin_pipe, input is typed at the terminal too and comes back as an echo. The
    // terminal also turns "\n" into "\r\n", so the shared prompt and sent strings do not fit here.
    test_program client(launch{.path = program("phrase_client"), .out = output_to::terminal},
                        this_build());
    EXPECT_EQ(client.read_line(), "请输入内容:\r\n") << "the prompt must show before any input";
    client.write_input("2\n");
    EXPECT_EQ(client.read_line(), "2\r\n"); // the terminal's echo
    auto request = server.receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, number_bytes(2));
    EXPECT_EQ(client.read_line(), "发送成功\r\n");
    server.send_to(request->from, "bye");
    EXPECT_EQ(client.read_line(), "从服务器获取内容为 bye\r\n");
    // Input is still open, so it is the "bye" that ends the client.
    expect_exit(client, 0);
}

TEST_F(PhraseClient, FailedSendIsNotConfirmed)
{
    udp_peer server("127.0.0.1", 8000);
    test_program client(launch{.path = program("phrase_client"),
                               .stdin_pipe = true,
                               .refuse = refusal{"sendto", ENETUNREACH}},
                        this_build());
    client.write_input("2\n");
    EXPECT_EQ(client.read_line(), prompt);
    EXPECT_TRUE(client.still_running_after(300ms)) << "it must wait for a reply all the same";
    // No further wait is needed, as the 300 ms above gave a stray datagram time to arrive.
    EXPECT_FALSE(server.receive(0ms)) << "the refused request arrived";
    // Nothing after the prompt means neither a confirmation nor a second prompt was printed.
    EXPECT_EQ(client.read_available(), "");
    EXPECT_EQ(client.error_output(), "");
}

struct failure {
    const char* name;
    refusal refused;
    // The status as the parent sees it, cut to 8 bits: a return of -1 from main arrives as 255.
    int status;
    std::string output;
    std::string error;
};

void PrintTo(const failure& row, std::ostream* out) { *out << row.name; }

class PhraseClientFailure : public PhraseClient, public testing::WithParamInterface<failure> {};

TEST_P(PhraseClientFailure, ReportsAndEnds)
{
    test_program client(
        launch{.path = program("phrase_client"), .stdin_pipe = true, .refuse = GetParam().refused},
        this_build());
    // The recvfrom row needs a number to get past the prompt and the send. No server is needed,
    // since the receive itself is refused.
    client.write_input("2\n");
    client.close_input();
    expect_exit(client, GetParam().status);
    EXPECT_EQ(client.rest_of_output(), GetParam().output);
    EXPECT_EQ(client.error_output(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PhraseClientFailure,
    testing::Values(
        failure{"socket", {"socket", EACCES}, 255, "", "socket: Permission denied\n"},
        failure{
            "recvfrom", {"recvfrom", EBADF}, 1, prompt + sent, "recvfrom: Bad file descriptor\n"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
