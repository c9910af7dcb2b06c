// The table of behaviour cases (check/cases), every row run against this build at both levels, as
// udp-pairs-check runs it against anyone's programs: a case added there is a test here too.

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/cases/verdicts.hpp"
#include "check/harness/process.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

// The six of this build, started as the tests start them.
programs_under_test this_builds_six()
{
    programs_under_test six{.starts = this_build()};
    for (const char* name : six_programs) {
        six.paths[name] = program(name);
    }
    return six;
}

class CheckCase : public network_test, public testing::WithParamInterface<std::size_t> {};

TEST_P(CheckCase, HoldsForThisBuild)
{
    const check_case& row = check_cases()[GetParam()];
    auto outcome = run_cases(check_cases(), {GetParam()}, this_builds_six(), 1).front();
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

INSTANTIATE_TEST_SUITE_P(Table, CheckCase, testing::ValuesIn(all_rows()),
                         [](const auto& row) { return stable_name(check_cases()[row.param]); });

// Each row's stable name is its own: a row inserted renames no other test, and two rows of one
// name would be one test.
TEST(CheckCaseNames, AreStableAndOneEach)
{
    std::set<std::string> seen;
    for (const check_case& row : check_cases()) {
        EXPECT_TRUE(seen.insert(stable_name(row)).second) << stable_name(row);
    }
    const check_case binds{
        "phrase_server", "prints \"bind success\" once it holds port 8000", level::protocol, "", 10,
        nullptr};
    EXPECT_EQ(stable_name(binds), "phrase_server_prints_bind_success_once_it_holds_port_8000");
}

// The runner itself, on a table of its own: a case that outlives its bound is ended there and
// told as timed out, never as held, and the cases after it still run.
class Runner : public network_test {};

TEST_F(Runner, EndsACaseAtItsBound)
{
    const std::vector<check_case> table{
        {"square_client", "outlives its bound", level::protocol, "", 1,
         [](case_context&) -> std::optional<difference> {
             std::this_thread::sleep_for(std::chrono::seconds(30));
             return std::nullopt;
         }},
        {"square_client", "holds", level::protocol, "", 1,
         [](case_context&) -> std::optional<difference> { return std::nullopt; }},
    };
    alarm(20); // a runner that never looks at the bound ends the test here, not at ctest's
    const auto started = std::chrono::steady_clock::now();
    auto outcomes = run_cases(table, {0, 1}, this_builds_six(), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    alarm(0);
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_EQ(outcomes[0].is, case_outcome::kind::timed_out);
    EXPECT_EQ(outcomes[1].is, case_outcome::kind::ok);
    EXPECT_LT(took, std::chrono::seconds(5));
}

// No more cases at once than the jobs allow: two cases of 0.3 s take 0.6 s at one job. (A bound
// from below alone: a busy machine makes a run slower, never faster.)
TEST_F(Runner, RunsNoMoreCasesAtOnceThanItsJobs)
{
    const auto pause = [](case_context&) -> std::optional<difference> {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::nullopt;
    };
    const std::vector<check_case> table{
        {"square_client", "pauses", level::protocol, "", 5, pause},
        {"square_client", "pauses again", level::protocol, "", 5, pause},
    };
    const auto started = std::chrono::steady_clock::now();
    const auto outcomes = run_cases(table, {0, 1}, this_builds_six(), 1);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_EQ(outcomes[0].is, case_outcome::kind::ok);
    EXPECT_EQ(outcomes[1].is, case_outcome::kind::ok);
    EXPECT_GE(took, std::chrono::milliseconds(600)) << "two cases ran at once at one job";
}

// A body's deadline is its row's bound from when the runner started the case, the one the runner
// ends it at: a row of 7 s sees from 6 to 7 s left when it begins.
TEST_F(Runner, HandsEachBodyItsRowsDeadline)
{
    const std::vector<check_case> table{
        {"square_client", "looks at its deadline", level::protocol, "", 7,
         [](case_context& the_case) -> std::optional<difference> {
             const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                 the_case.deadline() - std::chrono::steady_clock::now());
             if (left > std::chrono::seconds(7) || left < std::chrono::seconds(6)) {
                 return difference{"time left", "from 6 to 7 s",
                                   std::to_string(left.count()) + " ms"};
             }
             return std::nullopt;
         }},
    };
    const auto outcomes = run_cases(table, {0}, this_builds_six(), 1);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].is, case_outcome::kind::ok) << outcomes[0].first.got;
}

// What the sound rows take for a failure that was reported: any failing exit status with
// something on standard error, whatever the words and whatever the status.
struct failure_row {
    const char* name;
    const char* script;
    const char* differs; // what the verdict names, "" where it holds
};

void PrintTo(const failure_row& row, std::ostream* out) { *out << row.name; }

const failure_row failure_rows[] = {
    {"status_1_with_a_report", "echo 'write: No space left' >&2; exit 1", ""},
    {"status_2_with_a_report", "echo 'cannot write' >&2; exit 2", ""},
    {"status_255_with_a_report", "echo lost >&2; exit 255", ""},
    {"silent_status_1", "exit 1", "standard error"},
    {"report_but_status_0", "echo lost >&2; exit 0", "exit status"},
    {"killed", "echo lost >&2; kill -KILL $$", "exit status"},
};

class FailureReported : public network_test, public testing::WithParamInterface<failure_row> {};

TEST_P(FailureReported, IsAFailingStatusAndAWord)
{
    test_program run(
        launch{.path = "/bin/sh", .arguments = {"-c", GetParam().script}, .out = output_to::file},
        this_build());
    const auto ended = run.wait(std::chrono::seconds(5));
    ASSERT_TRUE(ended);
    const auto found = failure_reported(run, ended);
    EXPECT_EQ(found ? found->what : std::string(), GetParam().differs);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailureReported, testing::ValuesIn(failure_rows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
