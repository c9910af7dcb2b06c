// The sandbox's first process as the checker hears it: its words read however they arrive, and
// bubblewrap reaped whatever the program does, a program that ends at once above all.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/sandbox/first_process_image.hpp"
#include "check/sandbox/first_process_protocol.hpp"
#include "tests/fixture/netns.hpp"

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

class FirstProcessSandbox : public network_test {};

// A program that ends at once says so in the first process's first read, beside its start: its
// bubblewrap must be waited for all the same. On one busy processor, that read comes late most
// times, so 100 starts meet it many times over.
TEST_F(FirstProcessSandbox, LeavesNoBubblewrapUnreaped)
{
    sandbox box;
    box.bubblewrap = "/usr/bin/bwrap";
    if (access(box.bubblewrap.c_str(), X_OK) != 0) {
        FAIL() << "bubblewrap is missing: apt-get install bubblewrap";
    }
    std::string why;
    box.first_process = first_process_image(PROGRAM_DIR, why);
    ASSERT_GE(box.first_process, 0) << why;
    box.as_nobody = can_become_nobody();
    start_programs_in_sandboxes(box);

    // This process and a busy loop on the same processor.
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const pid_t busy = fork();
    if (busy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
        for (;;) {
        }
    }
    ASSERT_GT(busy, 0);
    int ended = 0;
    for (int start = 0; start < 100; ++start) {
        process program(launch{.path = "/bin/true", .out = output_to::file});
        const auto status = program.wait(10s);
        ended += status && exited_with(*status, 0) ? 1 : 0;
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    EXPECT_EQ(ended, 100);
    EXPECT_EQ(zombie_children(), 0) << "bubblewrap left unreaped after a program that ended";
}

} // namespace
