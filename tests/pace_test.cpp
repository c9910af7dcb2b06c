// How many cases the checker runs at once: the processors it may use, and no more than the
// tightest CPU quota of its cgroups allows, a fraction of a processor counted as one, at any
// time; beyond that, up to a ceiling, while the processors are not busy.

#include <chrono>
#include <string>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "check/cases/pace.hpp"

namespace {

// One row is the input and the expected result of a call to jobs_for. Each quota string holds a
// quota and a period, as in a cgroup's cpu.max, and several strings stand for several cgroups.
struct jobs_row {
    const char* name;
    long processors;
    std::vector<std::string> quotas;
    unsigned jobs;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, not
// its raw bytes.
void PrintTo(const jobs_row& row, std::ostream* out) { *out << row.name; }

// A quota of 150000 in a period of 100000 is 1.5 processors and rounds up to 2 jobs. A zero period
// or junk sets no limit, while a zero quota still leaves one job, as does a processor count of 0.
const jobs_row jobs_rows[] = {
    {"no_quota", 2, {}, 2},
    {"no_limit", 4, {"max 100000"}, 4},
    {"one_and_a_half", 4, {"150000 100000"}, 2},
    {"half", 4, {"50000 100000"}, 1},
    {"more_than_the_processors", 1, {"200000 100000"}, 1},
    {"the_tightest_of_several", 8, {"300000 100000", "max 100000", "100000 100000"}, 1},
    {"no_quota_at_all", 4, {"0 100000"}, 1},
    {"no_period", 4, {"150000 0"}, 4},
    {"not_a_quota", 4, {"junk"}, 4},
    {"no_processor_known", 0, {}, 1},
};

class Jobs : public testing::TestWithParam<jobs_row> {};

TEST_P(Jobs, AreTheProcessorsWithinTheQuota)
{
    EXPECT_EQ(jobs_for(GetParam().processors, GetParam().quotas), GetParam().jobs);
}

// The row names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Quotas, Jobs, testing::ValuesIn(jobs_rows),
                         [](const auto& row) { return std::string(row.param.name); });

struct ceiling_row {
    const char* name;
    long available_kib;
    unsigned unbraked;
    unsigned ceiling;
};

void PrintTo(const ceiling_row& row, std::ostream* out) { *out << row.name; }

// With memory to spare, 2 processors give 32, but 15 give no more than 64. 256 MiB brings 2
// processors down to 8, and the ceiling stays at unbraked when memory is shorter still or unknown.
const ceiling_row ceiling_rows[] = {
    {"two_processors", 8L * 1024 * 1024, 2, 32},
    {"many_processors", 64L * 1024 * 1024, 15, 64},
    {"little_memory", 256L * 1024, 2, 8},
    {"no_memory_known", 0, 4, 4},
    {"less_memory_than_processors", 64L * 1024, 8, 8},
};

class Ceiling : public testing::TestWithParam<ceiling_row> {};

TEST_P(Ceiling, ComesOfTheProcessorsAndTheMemory)
{
    EXPECT_EQ(ceiling_for(GetParam().unbraked, GetParam().available_kib), GetParam().ceiling);
}

INSTANTIATE_TEST_SUITE_P(Memory, Ceiling, testing::ValuesIn(ceiling_rows),
                         [](const auto& row) { return std::string(row.param.name); });

struct busy_row {
    const char* name;
    unsigned long long busy_before, all_before, busy_after, all_after;
    double share;
};

void PrintTo(const busy_row& row, std::ostream* out) { *out << row.name; }

// For half, 50 busy ticks of 100 gone by make 0.5. No tick gone by must not divide by zero, and a
// busy count that falls from 500 to 10 must not wrap round as unsigned: both give 0.
const busy_row busy_rows[] = {
    {"idle", 100, 1000, 100, 1100, 0.0},          {"half", 100, 1000, 150, 1100, 0.5},
    {"all", 100, 1000, 200, 1100, 1.0},           {"no_tick_gone_by", 100, 1000, 100, 1000, 0.0},
    {"counters_reset", 500, 1000, 10, 1100, 0.0},
};

class Busy : public testing::TestWithParam<busy_row> {};

TEST_P(Busy, IsTheShareNotIdle)
{
    const busy_row& row = GetParam();
    EXPECT_DOUBLE_EQ(busy_share(row.busy_before, row.all_before, row.busy_after, row.all_after),
                     row.share);
}

INSTANTIATE_TEST_SUITE_P(Ticks, Busy, testing::ValuesIn(busy_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// The meter as the runner reads it: a busy loop on this processor alone shows it busy.
TEST(Meter, SeesABusyProcessor)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t before;
    // The old mask is kept because the pinning below outlasts this test unless it is undone.
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    processor_meter meter;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile unsigned long spin = 0;
    while (std::chrono::steady_clock::now() < until) {
        spin = spin + 1;
    }
    const double busy = meter.busy();
    // Restored after the reading and before the check, so later tests in this process get their
    // processors back whatever the result.
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_GT(busy, 0.75);
}

} // namespace
