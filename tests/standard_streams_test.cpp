// Every program with a standard output that cannot take its lines (a full disk, as /dev/full
// models it: every write fails with ENOSPC) and with a standard descriptor closed by the caller
// (`<&-`, `>&-`). The one-shot programs and phrase_client print their result: a result lost, to a
// full disk or to a closed output, is a failure, reported and ended with 1. The servers' output is
// a log: they go on serving without it. A closed descriptor is never where a program's socket ends
// up.

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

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

struct stream_row {
    const char* name;
    output_to out;
    // Opening a file fails (as /dev/null is missing in a chroot): with no descriptor closed, a
    // program must not need it.
    bool open_refused;
    std::vector<int> closed;
};

void PrintTo(const stream_row& row, std::ostream* out) { *out << row.name; }

const stream_row streams[] = {
    {"stdout_full", output_to::full, false, {}},
    {"stdout_closed", output_to::file, false, {1}},
    {"stdin_closed", output_to::file, false, {0}},
    {"all_closed", output_to::file, false, {0, 1, 2}},
    {"none_closed_without_dev_null", output_to::file, true, {}},
};

// Read by nobody from the start (the read end closed before the program starts, so that even a
// program that writes at once meets no reader): the first write ends a one-shot program by
// SIGPIPE, as it ends any writer to a closed pipe.
const stream_row reader_gone{"stdout_reader_gone", output_to::pipe, false, {}};

bool closes(const stream_row& stream, int fd)
{
    return std::find(stream.closed.begin(), stream.closed.end(), fd) != stream.closed.end();
}

// Where each of the descriptors that `stream` closes leads in the running program `pid`, as
// "0 /dev/null 1 /dev/null ".
std::string closed_descriptors(pid_t pid, const stream_row& stream)
{
    std::string seen;
    for (int fd : stream.closed) {
        std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        std::array<char, 256> target{};
        ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        seen += std::to_string(fd) + " " +
                (n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : "closed") + " ";
    }
    return seen;
}

std::string all_on_dev_null(const stream_row& stream)
{
    std::string expected;
    for (int fd : stream.closed) {
        expected += std::to_string(fd) + " /dev/null ";
    }
    return expected;
}

// What one run of a program showed: its status, its two outputs, what its peer received, and
// where its closed standard descriptors led while it ran, where the test could see that.
struct outcome {
    std::optional<int> status;
    std::string output;
    std::string error;
    std::string peer;
    std::optional<std::string> descriptors;
};

class StandardStreams : public network_with_hosts {
protected:
    static outcome ended(process& run, std::string peer,
                         std::optional<std::string> descriptors = std::nullopt)
    {
        auto status = run.wait();
        return outcome{.status = status,
                       .output = run.rest_of_output(),
                       .error = run.error_output(),
                       .peer = std::move(peer),
                       .descriptors = std::move(descriptors)};
    }

    // A scripted phrase server on 127.0.0.1:8000 for the client `how` starts: every number it
    // receives is answered from the phrase table and noted in `peer` ("2 4 ").
    static outcome phrase_client(launch how, const stream_row& stream)
    {
        const bool has_input = !closes(stream, 0);
        udp_peer server("127.0.0.1", 8000);
        how.stdin_pipe = has_input;
        test_program client(how, this_build());
        if (has_input) {
            client.write_input("2\n4\n");
            client.close_input();
        }
        std::string peer;
        std::optional<std::string> descriptors;
        for (int i = 0; i < 20; ++i) {
            auto request = server.receive(250ms);
            if (!request) {
                if (client.wait(0ms)) {
                    break;
                }
                continue;
            }
            if (!descriptors) {
                descriptors = closed_descriptors(client.pid(), stream); // waiting for its reply
            }
            std::int32_t number = overwritten(0, request->bytes);
            peer += std::to_string(number) + " ";
            server.send_to(request->from, phrase_reply(number));
        }
        return ended(client, peer, descriptors);
    }

    static outcome square_client(const launch& how, const stream_row& stream)
    {
        udp_peer server("127.0.0.1", 8000);
        test_program client(how, this_build());
        auto request = server.receive();
        if (!request) {
            return ended(client, "");
        }
        auto descriptors = closed_descriptors(client.pid(), stream); // waiting for its reply
        server.send_to(request->from, number_bytes(25));
        return ended(client, request->bytes == number_bytes(5) ? "5" : "a wrong request",
                     descriptors);
    }

    // The sender's host is this namespace, on a link whose far end receives the broadcast. It
    // ends before its descriptors could be seen.
    outcome broadcast_sender(const launch& how)
    {
        int wire = bridged_host();
        std::unique_ptr<udp_peer> far;
        EXPECT_TRUE(wire >= 0 &&
                    in_namespace(wire, [&] { far = std::make_unique<udp_peer>("0.0.0.0", 8000); }));
        test_program sender(how, this_build());
        auto seen = far ? far->receive() : std::nullopt;
        return ended(sender, seen ? seen->bytes : "");
    }

    static outcome broadcast_receiver(const launch& how, const stream_row& stream)
    {
        test_program receiver(how, this_build());
        if (!wait_until_port_bound(receiver.pid())) {
            return ended(receiver, "");
        }
        auto descriptors = closed_descriptors(receiver.pid(), stream);
        udp_peer peer;
        peer.send_to(endpoint("127.0.0.1", 8000), "hello");
        return ended(receiver, "", descriptors);
    }
};

struct one_shot {
    const char* name;
    const char* write_label;
    std::string output;               // its whole standard output, where it can be written
    std::string peer;                 // what its peer receives
    std::string output_without_input; // with standard input closed
    std::string peer_without_input;
};

void PrintTo(const one_shot& row, std::ostream* out) { *out << row.name; }

const std::string prompt = "请输入内容:\n发送成功\n从服务器获取内容为 ";
const std::string announcement = "this is a udp broadcast message";

const one_shot one_shots[] = {
    {"phrase_client", "write", prompt + "ruko good\n" + prompt + "bye\n", "2 4 ", prompt + "\n",
     "5 "},
    {"square_client", "write", "发送成功\n从服务器获取的数据为 25\n", "5",
     "发送成功\n从服务器获取的数据为 25\n", "5"},
    {"broadcast_sender", "write error", "广播消息发送成功 (" + announcement + ")\n", announcement,
     "广播消息发送成功 (" + announcement + ")\n", announcement},
    {"broadcast_receiver", "write error", "接收到广播消息: hello\n", "", "接收到广播消息: hello\n",
     ""},
};

class OneShotOutput : public StandardStreams,
                      public testing::WithParamInterface<std::tuple<one_shot, stream_row>> {};

TEST_P(OneShotOutput, IsItsResult)
{
    const auto& [shot, stream] = GetParam();
    const std::string name = shot.name;
    launch how{.path = program(shot.name),
               .out = stream.out,
               .closed = stream.closed,
               .reader_gone = stream.out == output_to::pipe};
    if (stream.open_refused) {
        how.refuse = refusal{"open", ENOENT};
    }
    const bool has_input = !closes(stream, 0);
    outcome seen = name == "phrase_client"      ? phrase_client(how, stream)
                   : name == "square_client"    ? square_client(how, stream)
                   : name == "broadcast_sender" ? broadcast_sender(how)
                                                : broadcast_receiver(how, stream);

    ASSERT_TRUE(seen.status) << "still running";
    if (seen.descriptors) {
        EXPECT_EQ(*seen.descriptors, all_on_dev_null(stream)) << "where the closed ones led";
    }
    EXPECT_EQ(seen.peer, has_input ? shot.peer : shot.peer_without_input)
        << "what reached the peer";
    // A closed standard output takes /dev/null read-only, so that its writes fail as on a full
    // disk: the result is lost either way, and reported (where standard error can take it).
    const bool full = stream.out == output_to::full;
    const bool lost = full || closes(stream, 1);
    if (stream.out == output_to::pipe) {
        EXPECT_TRUE(killed_by(*seen.status, SIGPIPE)) << describe(*seen.status);
    } else {
        EXPECT_TRUE(exited_with(*seen.status, lost ? 1 : 0)) << describe(*seen.status);
    }
    const std::string why = full ? "No space left on device" : "Bad file descriptor";
    EXPECT_EQ(seen.error,
              lost && !closes(stream, 2) ? std::string(shot.write_label) + ": " + why + "\n" : "");
    const bool written = stream.out == output_to::file && !closes(stream, 1);
    EXPECT_EQ(seen.output, !written ? "" : has_input ? shot.output : shot.output_without_input);
}

INSTANTIATE_TEST_SUITE_P(Programs, OneShotOutput,
                         testing::Combine(testing::ValuesIn(one_shots),
                                          testing::Values(streams[0], streams[1], streams[2],
                                                          streams[3], streams[4], reader_gone)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// A write that fails once, then write-outs that succeed: stdio keeps only its error flag, and the
// lost lines must still fail the run, with no error text made up for them ("write", as
// close_stdout's "write error"). The pipe is full and non-blocking for the first block of output,
// whose write fails with EAGAIN, and drained before the next one.
TEST_F(StandardStreams, OutputLostOnceIsReportedByItsLabelAlone)
{
    udp_peer server("127.0.0.1", 8000);
    test_program client(launch{.path = program("phrase_client"),
                               .out = output_to::pipe,
                               .stdin_pipe = true,
                               .nonblocking_output = true},
                        this_build());
    // Its first request shows it running, its standard output in place for the filler.
    client.write_input("7\n");
    auto request = server.receive();
    ASSERT_TRUE(request) << "no request";
    const std::string filler = fill_output(client, SIZE_MAX, 4096);
    ASSERT_FALSE(filler.empty());
    // stdio's buffer for a pipe is the pipe's block size.
    struct stat about {};
    ASSERT_EQ(fstat(client.output_fd(), &about), 0);
    const auto block = static_cast<std::size_t>(about.st_blksize);
    const std::size_t exchange = (prompt + "\n").size();
    // Enough exchanges to overflow the buffer once, and too few to overflow it twice.
    const std::size_t before_drain = block / exchange + 2;
    ASSERT_LT((before_drain + 1) * exchange, 2 * block);

    for (std::size_t i = 0; i < before_drain; ++i) {
        server.send_to(request->from, "");
        client.write_input("7\n");
        request = server.receive();
        ASSERT_TRUE(request) << "no request " << i + 1;
    }
    // This last request came only after the client had printed all the exchanges before it.
    std::string drained;
    while (drained.size() < filler.size()) {
        auto part = client.read_available(50ms);
        ASSERT_FALSE(part.empty())
            << "the filler is not all there: " << drained.size() << " of " << filler.size();
        drained += part;
    }
    EXPECT_EQ(drained, filler) << "the failed write wrote something";
    server.send_to(request->from, "");
    client.write_input("4\n");
    request = server.receive();
    ASSERT_TRUE(request);
    server.send_to(request->from, "bye");

    auto status = client.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(exited_with(*status, 1)) << describe(*status);
    EXPECT_EQ(client.error_output(), "write\n");
}

const server_kind servers[] = {phrase_server_kind, square_server_kind};

class ServerOutput : public StandardStreams,
                     public testing::WithParamInterface<std::tuple<server_kind, stream_row>> {};

// Its log lost, a server still answers every request, and a stop still ends it by the signal.
TEST_P(ServerOutput, IsOnlyItsLog)
{
    const auto& [kind, stream] = GetParam();
    test_program server(
        launch{.path = program(kind.program), .out = stream.out, .closed = stream.closed},
        this_build());
    ASSERT_TRUE(wait_until_port_bound(server.pid()));
    EXPECT_EQ(closed_descriptors(server.pid(), stream), all_on_dev_null(stream))
        << "where the closed ones lead";
    udp_peer client;
    // Far more than one block of stdio's buffer, and each exchange written out on its own as
    // the server waits for the next.
    auto exchanges = ask_in_turn(kind, client, 100);
    ASSERT_TRUE(exchanges);
    server.send_signal(SIGTERM);
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);
    EXPECT_EQ(server.error_output(), "");
    const bool written = stream.out != output_to::full && !closes(stream, 1);
    EXPECT_EQ(server.rest_of_output(), written ? "bind success\n" + *exchanges : "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerOutput,
                         testing::Combine(testing::ValuesIn(servers), testing::ValuesIn(streams)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).program) + "_" +
                                    std::get<1>(row.param).name;
                         });

class ServerLogReader : public StandardStreams, public testing::WithParamInterface<server_kind> {};

// `phrase_server | head -n 1`: once head has its line and is gone, the server answers the
// request it has, and its next write of the log, at its pause, ends it by SIGPIPE (a clean end
// for systemd, which does not restart it).
TEST_P(ServerLogReader, GoneEndsItBySigpipe)
{
    test_program server(launch{.path = program(GetParam().program), .out = output_to::pipe},
                        this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    server.close_output();
    udp_peer client;
    auto reply = client.ask(number_bytes(2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, GetParam().reply(2, 4));
    auto status = server.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(killed_by(*status, SIGPIPE)) << describe(*status);
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLogReader, testing::ValuesIn(servers),
                         [](const auto& row) { return std::string(row.param.program); });

} // namespace
