// The servers' rule for two stop signals, over the common library that both servers use: the
// harness takes the first signal while it prints and the second while its log still takes bytes,
// both at a moment it chooses itself, and then prints on. A log that stalls after that must end
// it by the first signal, however long after the second signal the stall comes; a log that never
// stalls must get every line first.

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixture/netns.hpp"
#include "tests/fixture/process.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

std::string harness_log(long lines)
{
    std::string log;
    for (long i = 0; i < lines; ++i) {
        log += "从 127.0.0.1:40000 位置接收到的数字为(4 Bytes): " + std::to_string(i) + "\n";
    }
    return log;
}

struct stall_row {
    const char* name;
    output_to out; // a pipe or a socket that the test never reads
};

void PrintTo(const stall_row& row, std::ostream* out) { *out << row.name; }

const stall_row stall_rows[] = {{"pipe", output_to::pipe}, {"socket", output_to::socket}};

class StopRuleStalled : public network_test, public testing::WithParamInterface<stall_row> {};

// Far more lines than a pipe or a socket holds: the log stalls in the midst of them, well after
// the second signal joined the stop.
TEST_P(StopRuleStalled, EndsByTheFirstSignal)
{
    process harness(
        launch{.path = helper("stop_harness"), .arguments = {"1000000"}, .out = GetParam().out});
    // The log stalls within milliseconds of the start; a tick every tenth of a second ends the
    // harness then. Without the tick it would wait for the reader for ever.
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
    process harness(
        launch{.path = helper("stop_harness"), .arguments = {"20000"}, .out = output_to::file});
    auto status = harness.wait(20s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(killed_by(*status, SIGHUP)) << describe(*status);
    EXPECT_EQ(harness.error_output(), "");
    EXPECT_TRUE(harness.rest_of_output() == harness_log(20000)) << "lines lost or changed";
}

} // namespace
