// The servers' rule for two stop signals, over the common library that both servers use: the
// harness takes the first signal while it prints and the second while its log still takes bytes,
// both at a moment it chooses itself, and then prints on. The rule (common/stop_signals.hpp): a
// log whose reader is found to have taken nothing at three ticks in a row (a tenth of a second
// apart) ends it by the first signal; a pipe that takes bytes, however slowly, in bursts or for
// however long, gets every line first. So each row's reader is one a server meets: one that never
// reads, one that reads at full speed and then stops, one that reads in bursts as a busy journald
// or a pager does, one that drains millions of lines.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::string harness_line(long i)
{
    return "从 127.0.0.1:40000 位置接收到的数字为(4 Bytes): " + std::to_string(i) + "\n";
}

std::string harness_log(long lines)
{
    std::string log;
    for (long i = 0; i < lines; ++i) {
        log += harness_line(i);
    }
    return log;
}

// Reads what `fd` (non-blocking) holds, at most `most` bytes, waiting up to `limit` for the first
// of them; appends it to `log` and returns false once the writer has closed its end.
bool read_some(int fd, std::string& log, std::size_t most, std::chrono::milliseconds limit)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
        return true;
    }
    char buffer[65536];
    std::size_t taken = 0;
    while (taken < most) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, most - taken));
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return true;
        }
        log.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    return true;
}

struct stall_row {
    const char* name;
    output_to out; // a pipe or a socket that the test never reads
    std::vector<int> blocked{};
};

void PrintTo(const stall_row& row, std::ostream* out) { *out << row.name; }

const stall_row stall_rows[] = {
    {"pipe", output_to::pipe},
    {"socket", output_to::socket},
    // A parent that blocks the tick's signal: the mask survives exec, and the tick must still come.
    {"pipe_started_with_SIGALRM_blocked", output_to::pipe, {SIGALRM}},
};

class StopRuleStalled : public network_test, public testing::WithParamInterface<stall_row> {};

// Far more lines than a pipe or a socket holds: the log stalls in the midst of them, well after
// the second signal joined the stop.
TEST_P(StopRuleStalled, EndsByTheFirstSignal)
{
    test_program harness(launch{.path = helper("stop_harness"),
                                .arguments = {"1000000"},
                                .out = GetParam().out,
                                .blocked_signals = GetParam().blocked},
                         this_build());
    // The log stalls within milliseconds of the start; two ticks later the harness ends. Without
    // the tick it would wait for the reader for ever.
    auto status = harness.wait(2s);
    ASSERT_TRUE(status) << "still running with its log stalled after two stop signals";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
    auto log = harness.read_to_end();
    ASSERT_TRUE(log);
    EXPECT_TRUE(harness_log(1000000).starts_with(*log)) << "not the lines printed, in order";
    EXPECT_GT(log->size(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StopRuleStalled, testing::ValuesIn(stall_rows),
                         [](const auto& row) { return std::string(row.param.name); });

class StopRule : public network_test {};

// A log that always takes bytes: the second signal changes nothing, and every line is kept.
TEST_F(StopRule, KeepsEveryLineWhileTheLogTakesThem)
{
    test_program harness(
        launch{.path = helper("stop_harness"), .arguments = {"20000"}, .out = output_to::file},
        this_build());
    auto status = harness.wait(20s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
    EXPECT_TRUE(harness.rest_of_output() == harness_log(20000)) << "lines lost or changed";
}

// Readers that are only behind, taking 16 KiB at a time with a pause between: every line must
// reach them. Every 50 ms, the pipe is full at nearly every tick, yet takes bytes in every one: a
// rule that asks only whether the log is full at the tick ends the harness within a tick or two.
// Every 150 ms, a third or so of the ticks find nothing taken, never three in a row (the pause is
// half the 0.3 s a stall takes, left to a busy machine): a rule that ends at one such tick, or
// that counts them without starting again at a tick that saw bytes taken, ends it within a
// second. On a socket (the journal's shape) a look sees only whole writes taken, and a socket
// taken for a datagram one ends it at the first ticks.
struct burst_row {
    const char* name;
    output_to out;
    std::chrono::milliseconds pause;
};

void PrintTo(const burst_row& row, std::ostream* out) { *out << row.name; }

const burst_row burst_rows[] = {
    {"pipe_every_50_ms", output_to::pipe, 50ms},
    {"pipe_every_150_ms", output_to::pipe, 150ms},
    {"socket_every_150_ms", output_to::socket, 150ms},
};

class StopRuleBursts : public network_test, public testing::WithParamInterface<burst_row> {};

TEST_P(StopRuleBursts, KeepEveryLine)
{
    constexpr long lines = 8000; // some 450 KB: 28 bursts, 1.4 s at 50 ms, 4.2 s at 150 ms
    test_program harness(launch{.path = helper("stop_harness"),
                                .arguments = {std::to_string(lines)},
                                .out = GetParam().out},
                         this_build());
    const std::string expected = harness_log(lines);
    std::string log;
    const auto give_up = clock_type::now() + 60s;
    // Until the whole log came, or the harness ended and nothing more comes (a socket's end
    // never closes: the test keeps a copy of the harness's).
    for (std::size_t before = 0; log.size() < expected.size() && clock_type::now() < give_up;
         before = log.size()) {
        if (!read_some(harness.output_fd(), log, 16384, 0ms) ||
            (log.size() == before && harness.wait(0ms))) {
            break;
        }
        std::this_thread::sleep_for(GetParam().pause);
    }
    auto status = harness.wait(5s);
    ASSERT_TRUE(status) << "still running with its log read";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
    EXPECT_EQ(log.size(), expected.size()) << "lines lost";
    EXPECT_TRUE(log == expected) << "lines lost or changed";
}

INSTANTIATE_TEST_SUITE_P(Readers, StopRuleBursts, testing::ValuesIn(burst_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// A log far longer than a tick, drained at full speed: every one of two million lines is kept,
// whether or not the pipe is full at a tick. A tick that ends the harness on time alone, without
// asking what the log took, loses most of them.
TEST_F(StopRule, KeepsEveryLineOfALongLogDrainedAtFullSpeed)
{
    constexpr long lines = 2'000'000;
    test_program harness(launch{.path = helper("stop_harness"),
                                .arguments = {std::to_string(lines)},
                                .out = output_to::pipe},
                         this_build());
    // Room for the whole log at once: the reader must not stall on its own buffer's growth. Under
    // AddressSanitizer on two busy cores, copying 64 MiB into a larger string took longer than the
    // 0.3 s a stall takes, and the harness was rightly ended with half its log.
    std::string log;
    log.reserve(std::size_t{140} << 20U);
    const auto give_up = clock_type::now() + 100s;
    while (read_some(harness.output_fd(), log, SIZE_MAX, 1000ms) && clock_type::now() < give_up) {
    }
    auto status = harness.wait(5s);
    ASSERT_TRUE(status) << "still running with its log read";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(log.size(), harness_log(lines).size()) << "lines lost";
    EXPECT_TRUE(log.ends_with(harness_line(lines - 1))) << "the last line is not the last printed";
}

// A reader that keeps up for half a second after the second signal, and then stops: the tick must
// go on ticking, not look once, and end the harness by the first signal soon after.
TEST_F(StopRule, EndsByTheFirstSignalWhenTheReaderStopsLater)
{
    test_program harness(
        launch{.path = helper("stop_harness"), .arguments = {"100000000"}, .out = output_to::pipe},
        this_build());
    std::string log;
    log.reserve(std::size_t{66} << 20U); // no growth while it reads: see the test above
    const auto reading_ends = clock_type::now() + 500ms;
    while (clock_type::now() < reading_ends) {
        ASSERT_TRUE(read_some(harness.output_fd(), log, SIZE_MAX, 10ms))
            << "ended while its log was read, after " << log.size() << " bytes";
        if (log.size() > (64U << 20)) {
            log.erase(0, log.size() - 4096); // only its end is kept, for the check below
        }
    }
    EXPECT_FALSE(harness.wait(0ms)) << "ended while its log was read";
    auto status = harness.wait(2s);
    ASSERT_TRUE(status) << "still running 2 s after its reader stopped";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
}

// Further stop signals keep coming, every 50 ms, at a log that has stalled: each is one more of
// the same stop, and the tick they started must go on at its own pace, neither started again nor
// put off by them. The harness ends by the first signal within the few ticks a stall takes.
TEST_F(StopRule, EndsByTheFirstSignalWhateverSignalsFollow)
{
    test_program harness(
        launch{.path = helper("stop_harness"), .arguments = {"1000000"}, .out = output_to::pipe},
        this_build());
    // A full pipe: the harness prints, its own two signals taken.
    const auto full_by = clock_type::now() + 2s;
    while (output_polls_writable(harness) && clock_type::now() < full_by) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(output_polls_writable(harness)) << "its log never filled the pipe";
    const auto until = clock_type::now() + 1500ms;
    std::optional<int> status;
    while (!status && clock_type::now() < until) {
        harness.send_signal(SIGTERM);
        status = harness.wait(50ms);
    }
    ASSERT_TRUE(status) << "still running 1.5 s after its log stalled, with SIGTERM every 50 ms";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
}

} // namespace
