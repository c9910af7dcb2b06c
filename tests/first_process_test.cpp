// The sandbox's first process as the checker hears it: its words read however they arrive, and
// bubblewrap reaped whatever the program does, a program that ends at once above all.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/cases/runner.hpp"
#include "check/containment/first_process_image.hpp"
#include "check/containment/first_process_protocol.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_probes.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;
namespace protocol = first_process_protocol;

struct hearing {
    const char* name;
    std::vector<std::string> reads; // the bytes of each read, in turn
    bool started;
    std::optional<int> exec_errno;
    std::optional<int> status;
};

void PrintTo(const hearing& row, std::ostream* out) { *out << row.name; }

const hearing hearings[] = {
    {"nothing_yet", {}, false, {}, {}},
    {"started", {protocol::started()}, true, {}, {}},
    {"start_and_end_in_one_read", {protocol::started() + protocol::ended(0)}, true, {}, 0},
    {"end_cut_between_reads", {"sw2", "56;"}, true, {}, 256},
    {"exec_failed", {protocol::exec_failed(2) + protocol::ended(32512)}, true, 2, 32512},
    {"no_word", {"x" + protocol::ended(0)}, false, {}, {}},
    {"junk_in_a_number", {"sw1x;"}, true, {}, {}},
    {"no_number", {"sw;"}, true, {}, {}},
};

class FirstProcessWords : public testing::TestWithParam<hearing> {};

// What the first process writes is what the checker takes, and nothing else is taken for a word.
TEST_P(FirstProcessWords, AreHeardAsSaid)
{
    protocol::heard heard;
    for (const std::string& bytes : GetParam().reads) {
        heard.take(bytes);
    }
    EXPECT_EQ(heard.started, GetParam().started);
    EXPECT_EQ(heard.exec_errno, GetParam().exec_errno);
    EXPECT_EQ(heard.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Reads, FirstProcessWords, testing::ValuesIn(hearings),
                         [](const auto& row) { return std::string(row.param.name); });

// The children of this process that have ended and are not yet reaped.
int zombie_children()
{
    int zombies = 0;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const auto after = line.rfind(')');
        if (after == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(after + 1));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        zombies += state == "Z" && ppid == parent ? 1 : 0;
    }
    return zombies;
}

// This process's open descriptors, each with what it leads to.
std::vector<std::string> open_descriptors()
{
    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable; // the iterator's own, closed by now
        open.push_back(entry.path().filename().string() + " " +
                       std::filesystem::read_symlink(entry.path(), unreadable).string());
    }
    std::sort(open.begin(), open.end());
    return open;
}

class FirstProcessSandbox : public network_test {
protected:
    // Sandboxes as the checker makes them.
    void SetUp() override
    {
        network_test::SetUp();
        sandbox box;
        box.bubblewrap = "/usr/bin/bwrap";
        ASSERT_EQ(access(box.bubblewrap.c_str(), X_OK), 0)
            << "bubblewrap is missing: apt-get install bubblewrap";
        std::string why;
        box.first_process = first_process_image(PROGRAM_DIR, why);
        ASSERT_GE(box.first_process, 0) << why;
        box.as_nobody = can_become_nobody();
        sandboxed.sandboxed = box;
    }

    start_policy sandboxed = this_build();
};

// 100 starts of a program that ends at once, on one processor that a busy loop shares: what is
// left unreaped of them, as a difference.
std::optional<difference> quick_programs_on_a_busy_processor(case_context& the_case)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(static_cast<std::size_t>(cpu < 0 ? 0 : cpu), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        return difference{"sched_setaffinity", "0", std::strerror(errno)};
    }
    const pid_t busy = fork();
    if (busy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the case, however it ends
        for (;;) {
        }
    }
    int ended = 0;
    for (int start = 0; start < 100; ++start) {
        test_program program(launch{.path = "/bin/true", .out = output_to::file},
                             the_case.under().starts);
        const auto status = program.wait(10s);
        ended += status && exited_with(*status, 0) ? 1 : 0;
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    if (ended != 100) {
        return difference{"starts of /bin/true that ended with 0", "100", std::to_string(ended)};
    }
    if (const int left = zombie_children(); left != 0) {
        return difference{"bubblewraps left unreaped", "0", std::to_string(left)};
    }
    return std::nullopt;
}

// A program that ends at once says so in the first process's first read, beside its start: its
// bubblewrap must be waited for all the same. On one busy processor, that read comes late most
// times, so 100 starts meet it many times over. In a case's namespaces, where the checker starts
// its sandboxes.
TEST_F(FirstProcessSandbox, LeavesNoBubblewrapUnreaped)
{
    const std::vector<check_case> table = {{"first_process", "reaps bubblewrap", level::protocol,
                                            "", 60, quick_programs_on_a_busy_processor}};
    const programs_under_test under{.paths = {{"first_process", "/bin/true"}}, // its case's
                                    .starts = sandboxed};
    const auto outcomes = run_cases(table, {0}, under, 1);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].is, case_outcome::kind::ok)
        << outcomes[0].first.what << ": expected " << outcomes[0].first.expected << ", got "
        << outcomes[0].first.got;
}

// A sandbox that fails for what its program brings (here a folder no sandbox can show), once
// sandboxes start here, is that program's difference in its case, never a case that could not run.
TEST_F(FirstProcessSandbox, ASandboxThatFailsForItsProgramIsItsDifference)
{
    sandboxed.sandboxed->folders = {"/nonexistent/udp-pairs"};
    const std::vector<check_case> table = {
        {"first_process", "starts where its folder cannot be shown", level::protocol, "", 20,
         [](case_context& the_case) -> std::optional<difference> {
             test_program program(launch{.path = "/bin/true", .out = output_to::file},
                                  the_case.under().starts);
             program.wait(10s);
             return std::nullopt;
         }}};
    const programs_under_test under{.paths = {{"first_process", "/bin/true"}}, .starts = sandboxed};
    const auto outcomes = run_cases(table, {0}, under, 1);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].is, case_outcome::kind::differs) << outcomes[0].first.got;
    EXPECT_EQ(outcomes[0].first.what, "the program's sandbox");
    EXPECT_TRUE(outcomes[0].first.got.starts_with(
        "the program's sandbox did not start (bubblewrap: exit status 1)"))
        << outcomes[0].first.got;
}

// The same in a sandbox: a step before bubblewrap that fails (here handing on the first process's
// image, whose descriptor is not open) is the sandbox's failure to start.
TEST_F(FirstProcessSandbox, AFailedStepBeforeBubblewrapIsSaid)
{
    sandboxed.sandboxed->first_process = 1000;
    ASSERT_EQ(fcntl(1000, F_GETFD), -1);
    try {
        test_program program(launch{.path = "/bin/true", .out = output_to::file}, sandboxed);
        ADD_FAILURE() << "started, ending with " << describe(program.wait().value_or(-1));
    } catch (const std::runtime_error& failed) {
        EXPECT_STREQ(failed.what(),
                     "the program's sandbox did not start: the descriptors handed on: Bad file "
                     "descriptor");
    }
}

// A sandbox that ends without a word (bubblewrap itself fails at once) is told as soon as it has
// ended, with how it ended: nothing of this process's keeps its report open for the 10 s that the
// start is given.
TEST_F(FirstProcessSandbox, ASandboxThatDiesAtOnceIsToldAtOnce)
{
    sandbox box;
    box.bubblewrap = "/bin/false";
    std::string why;
    box.first_process = first_process_image(PROGRAM_DIR, why);
    ASSERT_GE(box.first_process, 0) << why;
    box.as_nobody = can_become_nobody();
    sandboxed.sandboxed = box;
    const auto started = std::chrono::steady_clock::now();
    try {
        test_program program(launch{.path = "/bin/true", .out = output_to::file}, sandboxed);
        ADD_FAILURE() << "started, ending with " << describe(program.wait().value_or(-1));
    } catch (const std::runtime_error& failed) {
        EXPECT_STREQ(failed.what(),
                     "the program's sandbox did not start (bubblewrap: exit status 1)");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// Every kind of start that fails leaves this process as it was: ten of each, and its descriptors
// are the same ones after as before (a start that throws runs no destructor of its own), and no
// child of its is left. Directly and in a sandbox, at each place a start can fail here.
TEST_F(FirstProcessSandbox, FailedStartsLeaveNoDescriptorOpenAndNoChild)
{
    const int not_a_namespace = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(not_a_namespace, 0);
    start_policy no_image = sandboxed;
    no_image.sandboxed->first_process = 1000;
    ASSERT_EQ(fcntl(1000, F_GETFD), -1);
    start_policy no_folder = sandboxed;
    no_folder.sandboxed->folders = {"/nonexistent/udp-pairs"};
    start_policy dies_at_once = sandboxed;
    dies_at_once.sandboxed->bubblewrap = "/bin/false";
    struct failed_start {
        const char* name;
        launch how;
        const start_policy* policy;
    };
    const launch quiet{.path = "/bin/true", .out = output_to::file};
    const std::vector<failed_start> kinds = {
        // A stream that cannot be made, once others have been.
        {"a pipe of no size",
         {.path = "/bin/true", .out = output_to::pipe, .pipe_bytes = ~0U},
         &this_build()},
        {"the same in a sandbox",
         {.path = "/bin/true", .out = output_to::pipe, .pipe_bytes = ~0U},
         &sandboxed},
        {"a step before the exec",
         {.path = "/bin/true", .netns_fd = not_a_namespace},
         &this_build()},
        {"a step before bubblewrap", quiet, &no_image},
        {"a sandbox that cannot show its folder", quiet, &no_folder},
        {"a bubblewrap that fails at once", quiet, &dies_at_once},
    };
    for (const failed_start& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<std::string> before = open_descriptors();
        for (int start = 0; start < 10; ++start) {
            EXPECT_THROW(test_program(kind.how, *kind.policy), std::runtime_error);
        }
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
    }
    close(not_a_namespace);
}

} // namespace
