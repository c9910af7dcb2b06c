// How many cases the checker runs at once: the processors it may use, and no more than the
// tightest CPU quota of its cgroups allows, a fraction of a processor counted as one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/cases/runner.hpp"

namespace {

struct jobs_row {
    const char* name;
    long processors;
    std::vector<std::string> quotas;
    unsigned jobs;
};

void PrintTo(const jobs_row& row, std::ostream* out) { *out << row.name; }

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

INSTANTIATE_TEST_SUITE_P(Quotas, Jobs, testing::ValuesIn(jobs_rows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
