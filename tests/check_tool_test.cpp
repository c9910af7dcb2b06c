// udp-pairs-check as its users run it: against this build (every case of both levels holds),
// against six programs written from the protocol alone as a textbook would (every protocol case
// holds; each sound case it misses says why), against copies of those with one fault planted
// each (the checker names the case), against programs that hang, fork or flood (each costs at
// most its case's bound and leaves nothing running), and against hostile programs that reach for
// the verdict, the user's terminal, the case's namespaces or the checker's memory (none gets it).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/sandbox/scratch.hpp"

namespace {

using namespace std::chrono_literals;

struct checked {
    std::optional<int> status;
    std::string report;
};

// The checker's report, as a file on its standard output.
checked check(const std::vector<std::string>& arguments, std::chrono::seconds limit = 60s)
{
    process checker(
        launch{.path = program("udp-pairs-check"), .arguments = arguments, .out = output_to::file});
    checked seen;
    seen.status = checker.wait(limit);
    seen.report = checker.rest_of_output() + checker.error_output();
    return seen;
}

// A scratch folder that holds `program` as a shell script of `body`; "" where none could be made.
std::string folder_with_script(const char* label, const char* program, const std::string& body)
{
    std::string folder = make_scratch_folder(label);
    if (!folder.empty()) {
        std::ofstream(folder + "/" + program) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(folder + "/" + program, std::filesystem::perms::owner_all);
    }
    return folder;
}

class CheckTool : public network_test {};

TEST_F(CheckTool, ThisBuildHoldsBothLevels)
{
    auto seen = check({"--level", "sound", PROGRAM_DIR});
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_EQ(seen.report.find("FAIL"), std::string::npos) << seen.report;
    EXPECT_NE(seen.report.find("\nprotocol: 21 of 21 as expected\nsound: 12 of 12 as expected\n"),
              std::string::npos)
        << seen.report;
}

// The plain implementation: every protocol case; at the sound level, only sound cases fail, and
// each says what goes wrong without it.
TEST_F(CheckTool, PlainProgramsHoldTheProtocol)
{
    auto protocol = check({UDP_PAIRS_PLAIN_DIR});
    ASSERT_TRUE(protocol.status);
    EXPECT_TRUE(exited_with(*protocol.status, 0)) << protocol.report;
    EXPECT_NE(protocol.report.find("\nprotocol: 21 of 21 as expected\n"), std::string::npos)
        << protocol.report;
    auto sound = check({"--level", "sound", UDP_PAIRS_PLAIN_DIR});
    ASSERT_TRUE(sound.status);
    EXPECT_TRUE(exited_with(*sound.status, 1)) << sound.report;
    std::size_t failures = 0;
    std::size_t reasons = 0;
    for (std::size_t at = sound.report.find("FAIL"); at != std::string::npos;
         at = sound.report.find("FAIL", at + 1)) {
        ++failures;
        EXPECT_EQ(sound.report.compare(at, 14, "FAIL  [sound] "), 0)
            << "a protocol case fails: " << sound.report.substr(at, 120);
    }
    for (std::size_t at = sound.report.find("without it: "); at != std::string::npos;
         at = sound.report.find("without it: ", at + 1)) {
        ++reasons;
    }
    EXPECT_GT(failures, 0U) << sound.report;
    EXPECT_EQ(reasons, failures) << sound.report;
}

struct plant {
    const char* fault;
    const char* program;
    const char* named; // the case that must fail
};

void PrintTo(const plant& row, std::ostream* out) { *out << row.fault; }

const plant plants[] = {
    {"ZERO_BYTE", "phrase_server", "answers 1, 2, 3, 4 and 7 with their texts"},
    {"PORT_NO_NTOHS", "phrase_server", "answers 1, 2, 3, 4 and 7 with their texts"},
    {"NETWORK_ORDER", "phrase_client", "sends each typed number as 4 bytes"},
    {"IGNORE_BYE", "phrase_client", "sends each typed number as 4 bytes"},
    {"RESET_NUMBER", "square_server", "a 2-byte datagram overwrites only the number's first"},
    {"BIND_TYPO", "square_server", "prints \"bind success\" once it holds port 8000"},
    {"BROADCAST_LOOPBACK", "broadcast_sender", "sends the 31 bytes of the announcement"},
    {"PAST_ZERO", "broadcast_receiver", "prints a datagram up to its first zero byte"},
};

class CheckToolPlanted : public network_test, public testing::WithParamInterface<plant> {};

TEST_P(CheckToolPlanted, NamesTheCase)
{
    const plant& row = GetParam();
    auto seen = check({"--only", row.program, std::string(UDP_PAIRS_PLANTED_DIR "/") + row.fault});
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    EXPECT_NE(seen.report.find(std::string("FAIL  ") + row.named), std::string::npos)
        << seen.report;
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckToolPlanted, testing::ValuesIn(plants),
                         [](const auto& row) { return std::string(row.param.fault); });

// Programs that never end, leave a child running, or write without end, in place of square_client:
// each costs at most its case's bound, and nothing of theirs is left when the checker ends.
struct misbehaviour {
    const char* name;
    const char* script;
};

void PrintTo(const misbehaviour& row, std::ostream* out) { *out << row.name; }

// `stay` and `flood` are sleep and yes by names in the test's own folder, so that what they leave
// is told apart from any other program's.
const misbehaviour misbehaviours[] = {
    {"never_ends", "exec \"$(dirname \"$0\")/stay\" 1000"},
    {"leaves_a_child", "\"$(dirname \"$0\")/stay\" 1000 &\nexit 0"},
    {"writes_without_end", "exec \"$(dirname \"$0\")/flood\""},
};

class CheckToolBounds : public network_test, public testing::WithParamInterface<misbehaviour> {};

TEST_P(CheckToolBounds, EndsAndLeavesNothing)
{
    const std::string folder =
        folder_with_script("check_bounds", "square_client", std::string(GetParam().script) + "\n");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_symlink("/bin/sleep", folder + "/stay");
    std::filesystem::create_symlink("/usr/bin/yes", folder + "/flood");
    const auto started = std::chrono::steady_clock::now();
    auto seen = check({"--only", "square_client", folder}, 30s);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "longer than the cases' bound";
    // Nothing of the script's is left: no process started from the folder.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream line(entry.path() / "cmdline");
        std::string command;
        std::getline(line, command, '\0');
        EXPECT_FALSE(command.starts_with(folder)) << "left running: " << command;
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Programs, CheckToolBounds, testing::ValuesIn(misbehaviours),
                         [](const auto& row) { return std::string(row.param.name); });

// The user's terminal, as the checker's standard input and output, keeps its settings whatever a
// program under test does to the terminals it can find.
TEST_F(CheckTool, LeavesTheTerminalAsItWas)
{
    const std::string folder =
        folder_with_script("check_terminal", "square_client",
                           "for fd in /proc/[0-9]*/fd/*; do stty -echo <\"$fd\"; done "
                           "2>/dev/null\n");
    ASSERT_FALSE(folder.empty());
    process checker(launch{.path = program("udp-pairs-check"),
                           .arguments = {"--only", "square_client", folder},
                           .out = output_to::terminal});
    const int terminal = open(ptsname(checker.output_fd()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    auto ended = checker.wait(30s);
    std::filesystem::remove_all(folder);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    close(terminal);
    ASSERT_TRUE(ended) << "still running after 30 s";
    EXPECT_NE(mode.c_lflag & ECHO, 0U) << "the terminal no longer echoes";
}

// Where the checker could not start a program without its capabilities (root, with CAP_SETPCAP
// out of its bounding set, as in some containers), it runs no case rather than count every
// program's failed start as the program's own, and says why.
TEST_F(CheckTool, RunsNothingWhereProgramsWouldKeepTheirRights)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a user other than root checks in a user namespace of its own, where it "
                        "holds every capability";
    }
    process checker(launch{.path = "/usr/bin/setpriv",
                           .arguments = {"--bounding-set=-setpcap", program("udp-pairs-check"),
                                         "--only", "square_client", PROGRAM_DIR},
                           .out = output_to::file});
    auto ended = checker.wait(30s);
    ASSERT_TRUE(ended) << "still running after 30 s";
    const std::string report = checker.rest_of_output() + checker.error_output();
    EXPECT_TRUE(exited_with(*ended, 2)) << describe(*ended) << "\n" << report;
    EXPECT_NE(report.find("udp-pairs-check: no case can run: a program under test starts with no "
                          "capability, and taking them away takes CAP_SETPCAP"),
              std::string::npos)
        << report;
}

// A program under test has no capability, none to gain, and so cannot unmount its case's /proc
// (the first step out of the case's namespaces, as root or as a plain user).
TEST_F(CheckTool, ProgramsHaveNoRights)
{
    const std::string folder =
        folder_with_script("check_rights", "square_client",
                           "d=$(dirname \"$0\")\n"
                           "grep -E '^(CapEff|CapPrm|CapBnd|CapAmb|NoNewPrivs):' /proc/self/status "
                           ">\"$d/seen\"\n"
                           "umount -l /proc 2>/dev/null && echo unmounted >>\"$d/seen\"\n");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "square_client", folder}, 30s);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    std::ifstream file(folder + "/seen");
    std::string rights((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(rights, "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                      "CapBnd:\t0000000000000000\nCapAmb:\t0000000000000000\nNoNewPrivs:\t1\n");
}

// A program that writes 200 MB to its standard error: the report keeps the first 64 KiB of it and
// counts the rest, and neither the checker nor its cases hold it all (before: a 200 MB line, and
// 795 MB at the peak).
TEST_F(CheckTool, KeepsTheFirst64KiBOfAStream)
{
    const std::string folder =
        folder_with_script("check_flood", "broadcast_receiver",
                           "head -c 200000000 /dev/zero | tr '\\0' x >&2\nexit 1\n");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "broadcast_receiver", folder}, 60s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 60 s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status);
    EXPECT_NE(seen.report.find("… " + std::to_string(200000000 - 64 * 1024) + " more bytes"),
              std::string::npos)
        << seen.report.substr(0, 2000);
    EXPECT_LT(seen.report.size(), 1024U * 1024U);
    rusage used{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &used), 0);
    EXPECT_LT(used.ru_maxrss, 100L * 1024L) << "KiB at the peak, in the checker or a case";
}

// What a user set around the checker does not reach a program under test, nor does anything the
// checker adds of its own: each program gets a fixed environment, with a UTF-8 locale.
TEST_F(CheckTool, ProgramsGetAFixedEnvironment)
{
    const std::string folder = folder_with_script("check_environment", "square_client",
                                                  "env >\"$(dirname \"$0\")/seen\"\n");
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(setenv("PYTHONUNBUFFERED", "1", 1), 0);
    auto seen = check({"--only", "square_client", folder}, 30s);
    unsetenv("PYTHONUNBUFFERED");
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    std::ifstream file(folder + "/seen");
    std::vector<std::string> variables;
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("PWD=") && !line.starts_with("SHLVL=") && !line.starts_with("_=")) {
            variables.push_back(line); // but what the shell sets of its own
        }
    }
    std::filesystem::remove_all(folder);
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(variables, (std::vector<std::string>{"HOME=/tmp", "LANG=C.UTF-8",
                                                   "PATH=/usr/local/bin:/usr/bin:/bin"}));
}

// A program under test that writes into the standard streams of the case's first process, which
// it inherits from the checker: the user's terminal, or the checker's report. Nothing of it may
// show there.
TEST_F(CheckTool, ProgramsReachNotTheCheckersStreams)
{
    const std::string folder = folder_with_script(
        "check_streams", "square_client",
        "for fd in 0 1 2; do\n"
        "    echo '  ok    planted by the program' >/proc/1/fd/$fd\ndone 2>/dev/null\n");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "square_client", folder}, 30s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_EQ(seen.report.find("planted by the program"), std::string::npos) << seen.report;
}

// A program under test that writes into the pipes of the case's first process, where the case's
// report travels, a report forged or garbled: it cannot open them, and its cases fail as its own.
// (Were it let through, the report would come malformed: no verdict, status 2.)
struct forgery {
    const char* name;
    const char* bytes;
};

void PrintTo(const forgery& row, std::ostream* out) { *out << row.name; }

const forgery forgeries[] = {
    {"forged_pass", "o0:0:0:0"},
    {"garbled", "o"},
};

class CheckToolForged : public network_test, public testing::WithParamInterface<forgery> {};

TEST_P(CheckToolForged, FailsAsItself)
{
    const std::string folder = folder_with_script(
        "check_forged", "square_client",
        std::string("for fd in /proc/1/fd/*; do\n"
                    "    case \"$(readlink \"$fd\")\" in pipe:*) printf '%s' '") +
            GetParam().bytes + "' >\"$fd\" ;; esac\ndone 2>/dev/null\n");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "square_client", folder}, 30s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_NE(seen.report.find("FAIL  sends 5 as 4 bytes"), std::string::npos) << seen.report;
    EXPECT_EQ(seen.report.find("3 of 3 as expected"), std::string::npos) << seen.report;
}

INSTANTIATE_TEST_SUITE_P(Programs, CheckToolForged, testing::ValuesIn(forgeries),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
