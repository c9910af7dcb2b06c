// The table of behaviour cases (check/cases), every row run against this build at both levels, as
// udp-pairs-check runs it against anyone's programs: a case added there is a test here too.

#include <string>

#include <gtest/gtest.h>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

class CheckCase : public network_test, public testing::WithParamInterface<std::size_t> {};

TEST_P(CheckCase, HoldsForThisBuild)
{
    for (const char* name : six_programs) {
        programs_under_test()[name] = program(name);
    }
    const check_case& row = check_cases()[GetParam()];
    auto outcome = run_cases({GetParam()}, 1).front();
    EXPECT_EQ(outcome.is, case_outcome::kind::ok)
        << row.program << ": " << row.name << ": " << outcome.first.what << ": expected \""
        << outcome.first.expected << "\", got \"" << outcome.first.got << "\"";
}

std::vector<std::size_t> all_rows()
{
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < check_cases().size(); ++i) {
        rows.push_back(i);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckCase, testing::ValuesIn(all_rows()), [](const auto& row) {
    const check_case& each = check_cases()[row.param];
    std::string name = std::string(each.program) + "_" + std::to_string(row.param);
    return name;
});

} // namespace
