// udp-pairs-check as its users run it: against this build (every case of both levels holds),
// against six programs written from the protocol alone as a textbook would (every protocol case
// holds; each sound case it misses says why), against copies of those with one fault planted
// each (the checker names the case), against programs that hang, fork or flood (each costs at
// most its case's bound and leaves nothing running), and against hostile programs that reach for
// the verdict, the user's terminal, the case's namespaces or the checker's memory (none gets it).

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/containment/bubblewrap.hpp"
#include "check/harness/hex.hpp"
#include "check/harness/process.hpp"
#include "check/harness/scratch_folder.hpp"
#include "check/harness/start_probes.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/idmapped.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/shared_mounts.hpp"

namespace {

using namespace std::chrono_literals;

struct checked {
    std::optional<int> status;
    std::string report;
};

// The checker's report, as a file on its standard output; started by `through` (a command and
// its words before the checker's path, as setpriv), where given.
checked check(const std::vector<std::string>& arguments, std::chrono::seconds limit = 60s,
              const std::vector<std::string>& through = {})
{
    std::vector<std::string> words(through.begin() + (through.empty() ? 0 : 1), through.end());
    if (!through.empty()) {
        words.push_back(program("udp-pairs-check"));
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    test_program checker(launch{.path = through.empty() ? program("udp-pairs-check") : through[0],
                                .arguments = words,
                                .out = output_to::file},
                         this_build());
    checked seen;
    seen.status = checker.wait(limit);
    seen.report = checker.rest_of_output() + checker.error_output();
    return seen;
}

// A TAP report read as a consumer would: each case's verdict by its description ("program: the
// sentence (level)"), true where it held. Anything else but the version, the plan, a case's YAML
// block and comments leaves `whole` false, as does a plan that is not the count of cases.
struct tap_read {
    std::map<std::string, bool> held;
    bool whole = false;
};

tap_read read_tap(const std::string& report)
{
    tap_read read;
    std::istringstream in(report);
    std::string line;
    std::size_t planned = 0;
    std::size_t seen = 0;
    bool in_block = false;
    bool well_formed = std::getline(in, line) && line == "TAP version 14" &&
                       std::getline(in, line) && line.starts_with("1..");
    if (well_formed) {
        planned = std::stoul(line.substr(3));
    }
    while (well_formed && std::getline(in, line)) {
        if (in_block) {
            in_block = line != "  ...";
            continue;
        }
        if (line == "  ---") {
            in_block = true;
            continue;
        }
        if (line.starts_with("# ")) {
            continue;
        }
        const bool ok = line.starts_with("ok ");
        if (!ok && !line.starts_with("not ok ")) {
            well_formed = false;
            break;
        }
        const std::string number = std::to_string(++seen) + " - ";
        const std::size_t at = ok ? 3 : 7;
        if (line.compare(at, number.size(), number) != 0) {
            well_formed = false;
            break;
        }
        read.held[line.substr(at + number.size())] = ok;
    }
    read.whole = well_formed && !in_block && seen == planned && read.held.size() == seen;
    return read;
}

constexpr auto for_all = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec;

// A scratch folder that holds `program` as a shell script of `body`; "" where none could be made.
// Open to all, whatever the umask: as root, the checker runs programs as uid 65534.
std::string folder_with_script(const char* label, const char* program, const std::string& body,
                               const char* shell = "/bin/sh")
{
    std::string folder = make_scratch_folder(label);
    if (!folder.empty()) {
        std::filesystem::permissions(folder, for_all);
        std::ofstream(folder + "/" + program) << "#!" << shell << "\n" << body;
        std::filesystem::permissions(folder + "/" + program, for_all);
    }
    return folder;
}

// `bytes` as a shell's printf writes them back: each as an octal escape.
std::string printf_escaped(const std::string& bytes)
{
    std::string escaped;
    for (char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        escaped += "\\" + std::to_string(value / 64) + std::to_string(value / 8 % 8) +
                   std::to_string(value % 8);
    }
    return escaped;
}

// The longest a check of `program`'s protocol cases may take: its cases' bound once for each round
// of as many cases as the checker runs at once (on two processors, two).
std::chrono::seconds longest_check(std::string_view program)
{
    std::size_t cases = 0;
    int bound = 0;
    for (const check_case& row : check_cases()) {
        if (row.program == program && row.at == level::protocol) {
            ++cases;
            bound = std::max(bound, row.bound);
        }
    }
    const std::size_t rounds = (cases + jobs_here() - 1) / jobs_here();
    return std::chrono::seconds(bound * static_cast<int>(rounds));
}

// The scratch copies made for this test, taken away at its end.
struct copies {
    std::vector<std::string> folders;
    ~copies()
    {
        for (const std::string& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

// A copy of `folder` open to all (the programs themselves and the folders beside them, links
// followed), made for this test and taken away at its end.
std::string copied(const std::string& folder)
{
    static copies made;
    std::string copy = make_scratch_folder("check_copy");
    if (copy.empty()) {
        ADD_FAILURE() << "no scratch folder for a copy of " << folder;
        return folder;
    }
    made.folders.push_back(copy);
    std::filesystem::permissions(copy, for_all);
    const std::filesystem::path from(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::filesystem::path to = copy / entry.path().lexically_relative(from);
        if (entry.is_directory()) { // a wrapper's programs in a folder of their own
            std::filesystem::create_directory(to);
            std::filesystem::permissions(to, for_all);
        } else if (entry.is_regular_file()) { // through a link too
            std::filesystem::copy_file(entry.path(), to);
            std::filesystem::permissions(to, for_all);
        }
    }
    return copy;
}

// `folder` as the checker's programs can reach it: as root they run as uid 65534, who may not
// enter a build in /root or one made with a umask of 077, so a copy open to all; as any other
// user, the folder itself.
std::string reachable(const std::string& folder)
{
    return can_become_nobody() ? copied(folder) : folder;
}

// The lines a program wrote to its standard error, where the report shows them: as what came
// instead of the bind's failure, "+ " lines of the text's difference (a tab shown as \x09).
std::vector<std::string> told(const std::string& report)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("        + ")) {
            line.erase(0, 10);
            for (std::size_t at = line.find("\\x09"); at != std::string::npos;
                 at = line.find("\\x09", at)) {
                line.replace(at, 4, "\t");
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Reports what a phrase_server of `body` wrote to its standard error when its port was held.
std::vector<std::string> what_it_tells(const char* label, const std::string& body,
                                       const char* shell = "/bin/sh",
                                       const std::vector<std::string>& through = {})
{
    const std::string folder = folder_with_script(label, "phrase_server", body, shell);
    if (folder.empty()) {
        ADD_FAILURE() << "no scratch folder";
        return {};
    }
    auto seen = check({"--only", "phrase_server", folder}, 30s, through);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(seen.status && exited_with(*seen.status, 1)) << seen.report;
    const auto at = seen.report.find("FAIL  with port 8000 held, reports the bind's failure");
    EXPECT_NE(at, std::string::npos) << seen.report;
    return told(at == std::string::npos ? "" : seen.report.substr(at));
}

// A class's TAP: each folder a subtest, read as a stream of its own, then its verdict.
struct subtest_read {
    std::string name;
    bool ok = false;
    tap_read cases{};
};

std::vector<subtest_read> read_class_tap(const std::string& report, bool& whole)
{
    std::vector<subtest_read> folders;
    std::istringstream in(report);
    std::string line;
    whole = std::getline(in, line) && line == "TAP version 14" && std::getline(in, line) &&
            line.starts_with("1..");
    const std::size_t planned = whole ? std::stoul(line.substr(3)) : 0;
    bool in_block = false;
    while (whole && std::getline(in, line)) {
        if (in_block) {
            in_block = line != "  ...";
        } else if (line == "  ---") {
            in_block = true;
        } else if (line.starts_with("# Subtest: ")) {
            subtest_read folder{.name = line.substr(11)};
            std::string stream = "TAP version 14\n";
            while (std::getline(in, line) && line.starts_with("    ")) {
                stream += line.substr(4) + "\n";
            }
            folder.cases = read_tap(stream);
            const std::string verdict =
                " " + std::to_string(folders.size() + 1) + " - " + folder.name;
            folder.ok = line == "ok" + verdict;
            whole = folder.ok || line == "not ok" + verdict;
            folders.push_back(folder);
        } else {
            whole = line.starts_with("# ");
        }
    }
    whole = whole && !in_block && folders.size() == planned;
    return folders;
}

class CheckTool : public network_test {};

// The check of square_client alone ended 0, with its 4 protocol cases held.
void expect_square_client_held(const checked& seen)
{
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_NE(seen.report.find("\nprotocol: 4 of 4 as expected\n"), std::string::npos)
        << seen.report;
}

TEST_F(CheckTool, ThisBuildHoldsBothLevels)
{
    auto seen = check({"--tap", "--level", "sound", reachable(PROGRAM_DIR)});
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    const tap_read read = read_tap(seen.report);
    EXPECT_TRUE(read.whole) << seen.report;
    EXPECT_EQ(read.held.size(), check_cases().size()) << seen.report;
    for (const auto& [description, held] : read.held) {
        EXPECT_TRUE(held) << description;
    }
    EXPECT_NE(seen.report.find("\n# protocol: 36 of 36 as expected\n# sound: 20 of 20 as "
                               "expected\n"),
              std::string::npos)
        << seen.report;
}

struct sound_set {
    const char* name;
    const char* folder;
};

void PrintTo(const sound_set& row, std::ostream* out) { *out << row.name; }

// Six written apart from ours, with the choices the protocol leaves open made otherwise (an
// unbuffered or line-buffered log, log words of its own, text read past a word at a time), and
// the same six started 2 s late: each case held at both levels, so no row asks for this project's
// own choices or speed.
const sound_set sound_sets[] = {
    {"careful", UDP_PAIRS_CAREFUL_DIR},
    {"careful_slow", UDP_PAIRS_CAREFUL_SLOW_DIR},
};

class CheckToolSoundSets : public network_test, public testing::WithParamInterface<sound_set> {};

TEST_P(CheckToolSoundSets, HoldBothLevels)
{
    auto seen = check({"--tap", "--level", "sound", reachable(GetParam().folder)}, 120s);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    const tap_read read = read_tap(seen.report);
    EXPECT_TRUE(read.whole) << seen.report;
    EXPECT_EQ(read.held.size(), check_cases().size()) << seen.report;
    for (const auto& [description, held] : read.held) {
        EXPECT_TRUE(held) << description << "\n" << seen.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, CheckToolSoundSets, testing::ValuesIn(sound_sets),
                         [](const auto& row) { return std::string(row.param.name); });

// A class in one run: each folder's cases as when it is checked alone, its line in the table, a
// folder that cannot be checked a line that says so; the run fails as one of them failed.
TEST_F(CheckTool, ChecksAClass)
{
    // A folder of half the six: its line names the first program not found.
    const std::string half = folder_with_script("check_half", "phrase_server", "exit 0\n");
    ASSERT_FALSE(half.empty());
    std::filesystem::remove(half + "/phrase_server");
    std::filesystem::copy_file(program("phrase_server"), half + "/phrase_server");
    std::filesystem::permissions(half + "/phrase_server", for_all);
    const std::vector<std::string> folders = {
        copied(PROGRAM_DIR), reachable(std::string(UDP_PAIRS_PLANTED_DIR) + "/ZERO_BYTE"),
        "/nonexistent/class", reachable(UDP_PAIRS_CAREFUL_DIR), half};
    std::vector<std::string> arguments = {"--tap"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    auto tap = check(arguments, 120s);
    ASSERT_TRUE(tap.status) << "still running";
    EXPECT_TRUE(exited_with(*tap.status, 1)) << describe(*tap.status) << "\n" << tap.report;
    bool whole = false;
    const auto read = read_class_tap(tap.report, whole);
    EXPECT_TRUE(whole) << tap.report;
    ASSERT_EQ(read.size(), folders.size()) << tap.report;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(read[i].name, folders[i]);
        if (i == 2) {
            EXPECT_FALSE(read[i].ok);
            EXPECT_TRUE(read[i].cases.held.empty()) << tap.report;
            continue;
        }
        auto alone = check({"--tap", folders[i]}, 60s);
        const tap_read own = read_tap(alone.report);
        EXPECT_TRUE(read[i].cases.whole) << tap.report;
        EXPECT_EQ(read[i].cases.held, own.held) << folders[i] << "\n" << tap.report;
        EXPECT_EQ(read[i].ok, alone.status && exited_with(*alone.status, 0)) << folders[i];
    }
    arguments.erase(arguments.begin());
    auto plain = check(arguments, 120s);
    std::filesystem::remove_all(half);
    ASSERT_TRUE(plain.status) << "still running";
    EXPECT_TRUE(exited_with(*plain.status, 1)) << describe(*plain.status);
    const auto held = std::count_if(read[1].cases.held.begin(), read[1].cases.held.end(),
                                    [](const auto& each) { return each.second; });
    const std::string table =
        "\nclass of 5 folders\n  ok    " + folders[0] + ": protocol 36 of 36\n  FAIL  " +
        folders[1] + ": protocol " + std::to_string(held) +
        " of 36; first failed: phrase_server: answers 1, 2, 3, "
        "4 and 7 with their texts, without a zero byte, from "
        "127.0.0.1:8000, and logs two lines for each\n  FAIL  " +
        folders[2] + ": not checked: " + folders[2] + ": no such folder\n  ok    " + folders[3] +
        ": protocol 36 of 36\n  FAIL  " + half +
        ": protocol 9 of 36; first failed: phrase_client: sends each typed number as 4 bytes, "
        "prints each reply, and ends after \"bye\" (not found)\nclass: 2 of 5 folders as "
        "expected\n";
    EXPECT_TRUE(plain.report.ends_with(table)) << plain.report;
    for (const std::string& folder : folders) {
        EXPECT_NE(plain.report.find("folder " + folder + "\n"), std::string::npos) << folder;
    }
}

// A teacher's `udp-pairs-check --junit class.xml -- *` where students named their folders as
// options: after "--", each is a folder of the class, in whatever order the shell gives them, and
// none steers the run (the teacher's grades.csv beside them stays as it was).
TEST_F(CheckTool, TakesEveryWordAfterTheEndOfOptionsAsAFolder)
{
    const std::string here = make_scratch_folder("check_names");
    ASSERT_FALSE(here.empty());
    std::filesystem::permissions(here, for_all);
    std::vector<std::string> names = {"--", "--help", "--junit=grades.csv", "--only=square_client"};
    for (const std::string& name : names) {
        const std::filesystem::path folder = std::filesystem::path(here) / name;
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, for_all);
        if (name != "--") { // one folder with nothing in it, so that one fails
            std::filesystem::copy_file(program("square_client"), folder / "square_client");
            std::filesystem::permissions(folder / "square_client", for_all);
        }
    }
    std::ofstream(here + "/grades.csv") << "alice,A\n";
    const std::vector<std::string> in_here = {"/bin/sh", "-c",
                                              "cd '" + here + "' && exec \"$0\" \"$@\""};
    do {
        std::vector<std::string> arguments = {"--junit", "class.xml", "--only", "square_client",
                                              "--"};
        arguments.insert(arguments.end(), names.begin(), names.end());
        const auto seen = check(arguments, 60s, in_here);
        ASSERT_TRUE(seen.status) << "still running";
        EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status) << "\n" << seen.report;
        std::string table = "\nclass of 4 folders\n";
        for (const std::string& name : names) {
            table += name == "--" ? "  FAIL  --: protocol 0 of 4; first failed: square_client: "
                                    "sends 5 as 4 bytes of the host's order and prints the answer "
                                    "(not found)\n"
                                  : "  ok    " + name + ": protocol 4 of 4\n";
        }
        table += "class: 3 of 4 folders as expected\n";
        EXPECT_TRUE(seen.report.ends_with(table)) << seen.report;
        std::ifstream grades(here + "/grades.csv");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(grades), {}), "alice,A\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(here + "/class.xml"));
    } while (std::next_permutation(names.begin(), names.end()));
    std::filesystem::remove_all(here);
}

// A folder named through "..", past a folder its sandbox does not show (one in the host's /tmp,
// hidden by the sandbox's own): its programs start all the same.
TEST_F(CheckTool, ChecksAFolderNamedThroughDotDot)
{
    const std::string base = make_scratch_folder("check_dot_dot");
    ASSERT_FALSE(base.empty());
    for (const std::string& folder : {base, base + "/a", base + "/b"}) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, for_all);
    }
    std::filesystem::copy_file(program("square_client"), base + "/b/square_client");
    std::filesystem::permissions(base + "/b/square_client", for_all);
    auto seen =
        check({"--only", "square_client", base + "/a/../b"}, longest_check("square_client") + 10s);
    std::filesystem::remove_all(base);
    expect_square_client_held(seen);
}

// Each folder of a class is checked in isolation: a program of one that runs another's finds
// nothing there, as when checked alone; here both outside the sandboxes' private /tmp, /var/tmp
// and /run (beside the build, or in the user's home), where each sandbox's read-only view of the
// host would show them.
TEST_F(CheckTool, ShowsEachFolderOfAClassAlone)
{
    std::string base;
    const char* home = std::getenv("HOME");
    for (const std::string& above :
         {std::filesystem::path(PROGRAM_DIR).parent_path().lexically_normal().string(),
          std::string(home != nullptr ? home : "")}) {
        const bool kept_private =
            std::any_of(private_folders.begin(), private_folders.end(), [&](const char* folder) {
                return above == folder || above.starts_with(std::string(folder) + "/");
            });
        std::string made = above + "/class_alone.XXXXXX";
        if (!above.empty() && !kept_private && mkdtemp(made.data()) != nullptr) {
            base = made;
            break;
        }
    }
    if (base.empty()) {
        GTEST_SKIP() << "the build and the home are both where a sandbox keeps its own folder: "
                        "no folder of a class can be seen there";
    }
    if (can_become_nobody() && !idmapped_mounts_for(base)) {
        std::filesystem::remove_all(base);
        GTEST_SKIP() << "as root without idmapped mounts, " << base << " is out of uid 65534's "
                     << "reach";
    }
    std::filesystem::permissions(base, for_all);
    const std::string other = base + "/other";
    const std::string borrower = base + "/borrower";
    for (const std::string& folder : {other, borrower}) {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, for_all);
    }
    std::filesystem::copy_file(program("phrase_server"), other + "/phrase_server");
    std::ofstream(borrower + "/phrase_server")
        << "#!/bin/sh\nexec " << other << "/phrase_server \"$@\"\n";
    for (const std::string& file : {other + "/phrase_server", borrower + "/phrase_server"}) {
        std::filesystem::permissions(file, for_all);
    }
    auto seen = check({"--only", "phrase_server", borrower, other}, 60s);
    std::filesystem::remove_all(base);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_NE(seen.report.find("\n  FAIL  " + borrower + ": protocol 0 of 9; "), std::string::npos)
        << seen.report;
    EXPECT_NE(seen.report.find("\n  ok    " + other + ": protocol 9 of 9\n"), std::string::npos)
        << seen.report;
}

// Nothing could run at all: status 2, though no folder stopped the run.
TEST_F(CheckTool, FailsAClassOfWhichNothingRan)
{
    auto seen = check({"/nonexistent/a", "/nonexistent/b"}, 30s);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 2)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_TRUE(seen.report.ends_with("class: 0 of 2 folders as expected\n")) << seen.report;
}

// The plain implementation: every protocol case; at the sound level, only sound cases fail, and
// each says what goes wrong without it.
TEST_F(CheckTool, PlainProgramsHoldTheProtocol)
{
    auto protocol = check({reachable(UDP_PAIRS_PLAIN_DIR)});
    ASSERT_TRUE(protocol.status);
    EXPECT_TRUE(exited_with(*protocol.status, 0)) << protocol.report;
    EXPECT_NE(protocol.report.find("\nprotocol: 36 of 36 as expected\n"), std::string::npos)
        << protocol.report;
    auto sound = check({"--tap", "--level", "sound", reachable(UDP_PAIRS_PLAIN_DIR)});
    ASSERT_TRUE(sound.status);
    EXPECT_TRUE(exited_with(*sound.status, 1)) << sound.report;
    const tap_read read = read_tap(sound.report);
    EXPECT_TRUE(read.whole) << sound.report;
    std::size_t failures = 0;
    for (const auto& [description, held] : read.held) {
        if (!held) {
            ++failures;
            EXPECT_TRUE(description.ends_with(" (sound)"))
                << "a protocol case fails: " << description;
        }
    }
    std::size_t reasons = 0;
    for (std::size_t at = sound.report.find("\n  why: "); at != std::string::npos;
         at = sound.report.find("\n  why: ", at + 1)) {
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
    {"EXACT_BYE", "phrase_client", "ends after a reply \"byebye\" as after \"bye\""},
    {"ONE_PER_LINE", "phrase_client", "takes two numbers typed on one line as two requests"},
    {"LONG_REPLY", "phrase_client", "prints a reply of 200 bytes as its first 128"},
    {"WIDE_RECEIVE", "square_server", "a 6-byte datagram is taken as its first 4 bytes"},
    {"CONNECTED", "square_client", "with nothing on port 8000, says it sent and waits"},
    {"SEND_UNCHECKED", "broadcast_sender", "with no route for the broadcast, reports"},
    {"BIG_BUFFER", "broadcast_receiver", "prints a datagram of 2000 bytes as its first 1024"},
    {"EMPTY_IS_ERROR", "broadcast_receiver", "prints an empty datagram as an empty text"},
    {"REUSE_BEFORE_BIND", "broadcast_receiver", "with port 8000 held by a socket that allows"},
    {"HUP_DEFAULT", "phrase_server", "[sound] started with SIGHUP ignored, as under nohup"},
    {"CONNECT_TO_CLIENT", "square_server", "answers the next client after a reply that was"},
    {"CONT_HANDLED", "phrase_server", "[sound] paused with SIGSTOP and resumed with SIGCONT"},
    // The pause comes only once the server waits in its receive, however slow it is to get there.
    {"CONT_HANDLED_LATE", "phrase_server", "[sound] paused with SIGSTOP and resumed with SIGCONT"},
    // The hangup, too, once the server waits in its receive.
    {"HUP_DEFAULT_LATE", "phrase_server", "[sound] started with SIGHUP ignored, as under nohup"},
    // A reply to 127.0.0.1 at the request's port, whatever address the request came from.
    {"REPLY_TO_LOOPBACK", "square_server", "answers a request from 127.0.0.2 at that address"},
    {"LOOPBACK_REPLY", "phrase_server", "answers a request from 127.0.0.2 at that address"},
};

class CheckToolPlanted : public network_test, public testing::WithParamInterface<plant> {};

TEST_P(CheckToolPlanted, NamesTheCase)
{
    const plant& row = GetParam();
    const bool sound = std::string_view(row.named).starts_with("[sound]");
    auto seen = check({"--tap", "--level", sound ? "sound" : "protocol", "--only", row.program,
                       reachable(std::string(UDP_PAIRS_PLANTED_DIR "/") + row.fault)});
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    const tap_read read = read_tap(seen.report);
    EXPECT_TRUE(read.whole) << seen.report;
    const std::string named = std::string(row.program) + ": " +
                              (sound ? std::string(row.named).substr(8) : std::string(row.named));
    std::size_t failed = 0;
    for (const auto& [description, held] : read.held) {
        if (description.starts_with(named) &&
            description.ends_with(sound ? "(sound)" : "(protocol)")) {
            failed += held ? 0 : 1;
        }
    }
    EXPECT_EQ(failed, 1U) << "the case failed: " << named << "\n" << seen.report;
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckToolPlanted, testing::ValuesIn(plants),
                         [](const auto& row) { return std::string(row.param.fault); });

// A failure names what the case put in: the datagram whose reply differs, and what came before.
TEST_F(CheckTool, NamesWhatTheCaseSent)
{
    auto seen = check({"--only", "square_server",
                       reachable(std::string(UDP_PAIRS_PLANTED_DIR) + "/WIDE_RECEIVE")});
    ASSERT_TRUE(seen.status);
    EXPECT_NE(seen.report.find("      the reply to the datagram " + hex(number_bytes(1) + "xy") +
                               ", sent after 2:\n"),
              std::string::npos)
        << seen.report;
}

// A row judges what its sentence says and no more: a program written otherwise than ours holds it
// (its own words in its log, text read past rather than dropped, a slow start), and one with the
// fault the row exists for, or one that never got going, fails it.
struct fair_row {
    const char* name;
    const char* variant; // a planted copy's folder, or "plain" for the textbook six
    const char* program;
    const char* level;
    const char* row; // its description in TAP
    bool held;
};

void PrintTo(const fair_row& row, std::ostream* out) { *out << row.name; }

const char* const port_row =
    "phrase_server: leaves a request from port 53 unanswered, and serves on (sound)";
const char* const text_row = "phrase_client: for text that is not a number, sends 5 no more "
                             "often than the text has characters, then ends after \"bye\" (sound)";
const char* const lost_row = "output that cannot be written is reported, with a failing status "
                             "(sound)";

const fair_row fair_rows[] = {
    {"own_log_words", "SERVICE_PORTS_DROPPED", "phrase_server", "sound", port_row, true},
    {"answers_port_53", "plain", "phrase_server", "sound", port_row, false},
    {"reads_past_a_word", "SKIPS_A_WORD", "phrase_client", "sound", text_row, true},
    {"reads_past_a_character", "SKIPS_A_CHARACTER", "phrase_client", "sound", text_row, true},
    {"drops_the_line", "ONE_PER_LINE", "phrase_client", "sound", text_row, true},
    {"sends_5_for_ever", "plain", "phrase_client", "sound", text_row, false},
    {"sends_5_for_ever_at_the_end", "plain", "phrase_client", "sound",
     "phrase_client: at the end of its input, sends 5, then not for ever, and ends (sound)", false},
    {"slow_start", "SLOW_START", "square_client", "protocol",
     "square_client: with nothing on port 8000, says it sent and waits for a reply (protocol)",
     true},
    // A stop caught, the log written out, status 0; or the default action, the log's buffer lost.
    {"stop_caught_status_0", "STOP_FLUSHES", "phrase_server", "sound",
     "phrase_server: SIGTERM leaves every line in a log file and ends it (sound)", true},
    {"stop_loses_the_buffer", "plain", "phrase_server", "sound",
     "phrase_server: SIGTERM leaves every line in a log file and ends it (sound)", false},
    // Slow to log (150 ms an exchange): its log fills the stalled row's pipe all the same.
    {"slow_log_stalls", "LOG_LATE", "phrase_server", "sound",
     "phrase_server: two SIGTERMs end it while its log is stalled (sound)", true},
    {"client_never_ran", "NEVER_RUNS", "square_client", "sound", "square_client: ", false},
    {"sender_never_ran", "SENDER_NEVER_RUNS", "broadcast_sender", "sound",
     "broadcast_sender: ", false},
    {"receiver_never_ran", "RECEIVER_NEVER_RUNS", "broadcast_receiver", "sound",
     "broadcast_receiver: ", false},
};

class CheckToolFair : public network_test, public testing::WithParamInterface<fair_row> {};

TEST_P(CheckToolFair, JudgesWhatTheRowSays)
{
    const fair_row& row = GetParam();
    const std::string variant = std::string_view(row.variant) == "plain"
                                    ? std::string(UDP_PAIRS_PLAIN_DIR)
                                    : std::string(UDP_PAIRS_PLANTED_DIR "/") + row.variant;
    auto seen =
        check({"--tap", "--level", row.level, "--only", row.program, reachable(variant)}, 120s);
    ASSERT_TRUE(seen.status) << "still running";
    const tap_read read = read_tap(seen.report);
    EXPECT_TRUE(read.whole) << seen.report;
    // A row named in whole, or, for the rows whose program never ran, the lost-result row.
    const std::string description = std::string_view(row.row).ends_with(": ")
                                        ? std::string(row.row) + lost_row
                                        : std::string(row.row);
    const auto found = read.held.find(description);
    ASSERT_NE(found, read.held.end()) << description << "\n" << seen.report;
    EXPECT_EQ(found->second, row.held) << description << "\n" << seen.report;
    // A program that never got going shows no sound row's fault, and none claims its reason.
    if (std::string_view(row.variant).ends_with("NEVER_RUNS")) {
        EXPECT_EQ(seen.report.find("\n  why: "), std::string::npos) << seen.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckToolFair, testing::ValuesIn(fair_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// A row's wait before it signals or asks, shown needed where one run of the row cannot show it,
// with the fault it is there for caught in each of 40 runs at once (each mostly waits, 2 s for a
// reply that no longer comes). The pause row waits until the stop has taken effect before it
// resumes the server (a resume handler that ends the receive: without that wait, 5 to 39 runs of
// 40 miss it).
struct timing_row {
    const char* fault;
    const char* program;
    const char* row; // its stable name
};

void PrintTo(const timing_row& row, std::ostream* out) { *out << row.fault; }

const timing_row timing_rows[] = {
    {"CONT_HANDLED", "phrase_server",
     "phrase_server_paused_with_SIGSTOP_and_resumed_with_SIGCONT_serves_on"},
};

class CheckToolTiming : public network_test, public testing::WithParamInterface<timing_row> {};

TEST_P(CheckToolTiming, CatchesTheFaultEveryTime)
{
    const auto& table = check_cases();
    const auto row = std::find_if(table.begin(), table.end(), [](const check_case& each) {
        return stable_name(each) == GetParam().row;
    });
    ASSERT_NE(row, table.end()) << GetParam().row;
    const std::vector<check_case> repeated(40, *row);
    std::vector<std::size_t> all(repeated.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const programs_under_test planted{
        .paths = {{GetParam().program, std::string(UDP_PAIRS_PLANTED_DIR "/") + GetParam().fault +
                                           "/" + GetParam().program}},
        .starts = this_build()};
    const auto outcomes = run_cases(repeated, all, planted, 40);
    const auto missed = std::count_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return outcome.is != case_outcome::kind::differs;
    });
    EXPECT_EQ(missed, 0) << "runs of 40 in which the fault went unseen";
}

INSTANTIATE_TEST_SUITE_P(Waits, CheckToolTiming, testing::ValuesIn(timing_rows),
                         [](const auto& row) { return std::string(row.param.fault); });

// A server that logs line by line, each exchange's last line 150 ms after its reply, 50 asleep
// and 100 busy: the stop comes once it waits for the next request and its log has settled, so it
// keeps every line. (Signalled as soon as the third reply came, it lost the last line every time;
// taking a busy thread, which /proc shows as "running", for one that waits, every time too.)
TEST_F(CheckTool, StopsAServerBetweenExchanges)
{
    const std::string late = reachable(std::string(UDP_PAIRS_PLANTED_DIR) + "/LOG_LATE");
    for (int run = 0; run < 3; ++run) {
        auto seen = check({"--level", "sound", "--only", "phrase_server", late});
        ASSERT_TRUE(seen.status);
        EXPECT_NE(seen.report.find("ok    [sound] SIGTERM leaves every line in a log file"),
                  std::string::npos)
            << seen.report;
    }
}

// The command line: --help on standard output, status 0; anything wrong named, with the usage,
// on standard error, status 2.
struct command_line {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* out;
    const char* err; // before the usage, where the usage follows
};

void PrintTo(const command_line& row, std::ostream* out) { *out << row.name; }

const char* const usage_text =
    "usage: udp-pairs-check [--level protocol|sound] [--only NAME]... "
    "[--tap] [--junit FILE]\n                       [--jobs N] [--show FOLDER]... [--] "
    "[DIR...]\n       udp-pairs-check --help\n";

const command_line command_lines[] = {
    {"help", {"--help"}, 0, usage_text, ""},
    {"unknown_option", {"--loud"}, 2, "", "udp-pairs-check: no option --loud\n"},
    {"level_without_value", {"--level"}, 2, "", "udp-pairs-check: --level needs a value\n"},
    {"unknown_level",
     {"--level", "loud"},
     2,
     "",
     "udp-pairs-check: --level is protocol or sound, not loud\n"},
    // Two folders are a class: each is a line of its table, and nothing could run at all.
    {"two_missing_folders",
     {"a", "b"},
     2,
     "folder a\n  not checked: a: no such folder\n\nfolder b\n  not checked: b: no such folder\n\n"
     "class of 2 folders\n  FAIL  a: not checked: a: no such folder\n"
     "  FAIL  b: not checked: b: no such folder\nclass: 0 of 2 folders as expected\n",
     ""},
    {"only_without_value", {"--only"}, 2, "", "udp-pairs-check: --only needs a value\n"},
    {"junit_without_value", {"--junit"}, 2, "", "udp-pairs-check: --junit needs a value\n"},
    {"jobs_not_a_number",
     {"--jobs", "4x"},
     2,
     "",
     "udp-pairs-check: --jobs is a number from 1 to 1024, not 4x\n"},
    {"no_jobs",
     {"--jobs", "0"},
     2,
     "",
     "udp-pairs-check: --jobs is a number from 1 to 1024, not 0\n"},
    {"unknown_program",
     {"--only", "square_clients"},
     2,
     "",
     "udp-pairs-check: no program named square_clients\n"},
    // An abbreviation is no option: a later option of the same start would change its meaning.
    {"abbreviated", {"--lev", "sound"}, 2, "", "udp-pairs-check: no option --lev\n"},
    {"short_option", {"-t"}, 2, "", "udp-pairs-check: no option -t\n"},
    // After "--", every word is a folder, whatever it looks like; none at all is an empty list.
    {"end_of_options",
     {"--only", "square_client", "--", "--level", "--help"},
     2,
     "folder --level\n  not checked: --level: no such folder\n\nfolder --help\n  not checked: "
     "--help: no such folder\n\nclass of 2 folders\n  FAIL  --level: not checked: --level: no "
     "such folder\n  FAIL  --help: not checked: --help: no such folder\nclass: 0 of 2 folders as "
     "expected\n",
     ""},
    {"end_of_no_folder", {"--"}, 2, "", "udp-pairs-check: -- names no folder\n"},
    {"option_after_the_folder",
     {"dir", "--level", "loud"},
     2,
     "",
     "udp-pairs-check: --level is protocol or sound, not loud\n"},
};

class CheckToolCommandLine : public network_test,
                             public testing::WithParamInterface<command_line> {};

TEST_P(CheckToolCommandLine, SaysWhatIsWrong)
{
    const command_line& row = GetParam();
    test_program checker(launch{.path = program("udp-pairs-check"),
                                .arguments = row.arguments,
                                .out = output_to::file},
                         this_build());
    auto ended = checker.wait(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(exited_with(*ended, row.status)) << describe(*ended);
    EXPECT_EQ(checker.rest_of_output(), row.out);
    EXPECT_EQ(checker.error_output(),
              std::string(row.err) + (std::string(row.err).empty() ? "" : usage_text));
}

INSTANTIATE_TEST_SUITE_P(Lines, CheckToolCommandLine, testing::ValuesIn(command_lines),
                         [](const auto& row) { return std::string(row.param.name); });

// The report in TAP for programs whose bytes are not text: valid UTF-8 and TAP 14 as a consumer
// reads it (Perl's TAP::Parser, which knows TAP 13 and says so), a datagram's bytes in hex, other
// bytes escaped, and a plan of the cases run, not of the table.
TEST_F(CheckTool, TapIsValidWhateverTheBytes)
{
    const std::string folder =
        folder_with_script("check_tap", "square_client",
                           "printf '\\377\\376\\351' >/dev/udp/127.0.0.1/8000\n", "/bin/bash");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/phrase_server")
        << "#!/bin/sh\nprintf '\\377\\376\\351 中\\n' >&2\nexit 1\n";
    std::filesystem::permissions(folder + "/phrase_server", for_all);
    auto seen = check({"--tap", "--only", "phrase_server", "--only", "square_client", folder});
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    EXPECT_TRUE(seen.report.starts_with("TAP version 14\n1..13\n")) << seen.report;
    EXPECT_NE(seen.report.find("  got: \"ff fe e9\"\n"), std::string::npos) << seen.report;
    EXPECT_NE(seen.report.find("  got: \"\\xff\\xfe\\xe9 中\\x0a\"\n"), std::string::npos)
        << seen.report;
    // What a consumer makes of it.
    const std::string tap = folder + "/report.tap";
    std::ofstream(tap) << seen.report;
    test_program perl(
        launch{.path = "/usr/bin/perl",
               .arguments = {"-MTAP::Parser", "-MEncode", "-e",
                             "local $/; open(my $in, '<', $ARGV[0]) or die; my $t = <$in>;"
                             "eval { Encode::decode('UTF-8', \"$t\", Encode::FB_CROAK); 1 }"
                             " or print qq(not UTF-8\\n);"
                             "my $p = TAP::Parser->new({tap => $t});"
                             "while (defined($p->next)) {}"
                             "print qq($_\\n) for $p->parse_errors;"
                             "printf qq(plan %s, %d failed\\n), $p->plan, "
                             "scalar($p->failed);",
                             tap},
               .out = output_to::file},
        this_build());
    auto read = perl.wait(10s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(read);
    ASSERT_TRUE(exited_with(*read, 0)) << describe(*read) << ": " << perl.error_output()
                                       << "(TAP::Parser is Perl's, in Debian's perl package)";
    std::string said = perl.rest_of_output();
    const std::string known = "TAP specified version 14 but we don't know about versions later "
                              "than 13\n";
    if (said.starts_with(known)) {
        said.erase(0, known.size()); // an older TAP::Parser's one complaint
    }
    EXPECT_EQ(said, "plan 1..13, 13 failed\n");
}

// JUnit XML as the checker writes it: how many cases, failures and errors, and whether it holds
// only what XML 1.0 may (UTF-8, no control byte but the line end) and each '<' opens markup of
// its own.
struct junit_read {
    std::size_t cases = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    bool valid = false;
};

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

junit_read read_junit(const std::string& xml)
{
    junit_read read;
    read.cases = occurrences(xml, "<testcase ");
    read.failures = occurrences(xml, "<failure ");
    read.errors = occurrences(xml, "<error ");
    read.valid = xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ") &&
                 xml.ends_with("</testsuites>\n") &&
                 occurrences(xml, "<testsuite ") == occurrences(xml, "</testsuite>") &&
                 std::none_of(xml.begin(), xml.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x20 && c != '\n';
                 });
    // Every '<' starts a tag or the declaration; every '&' a reference of the five.
    for (std::size_t at = xml.find('<'); read.valid && at != std::string::npos;
         at = xml.find('<', at + 1)) {
        read.valid = xml.compare(at, 2, "<?") == 0 || xml.compare(at, 2, "</") == 0 ||
                     std::isalpha(static_cast<unsigned char>(xml[at + 1])) != 0;
    }
    for (std::size_t at = xml.find('&'); read.valid && at != std::string::npos;
         at = xml.find('&', at + 1)) {
        static const std::array<std::string_view, 5> entities = {"&amp;", "&lt;", "&gt;", "&quot;",
                                                                 "&apos;"};
        read.valid = std::any_of(entities.begin(), entities.end(), [&](std::string_view entity) {
            return xml.compare(at, entity.size(), entity) == 0;
        });
    }
    return read;
}

// What a reader of `file` said, and whether it ended 0: one of Debian's, as a course's CI reads.
std::pair<bool, std::string>
read_with(const std::string& reader, const std::vector<std::string>& arguments, const char* package)
{
    test_program read(launch{.path = reader, .arguments = arguments, .out = output_to::file},
                      this_build());
    const auto ended = read.wait(20s);
    std::string said = read.rest_of_output() + read.error_output();
    if (!ended || read.exec_error()) {
        ADD_FAILURE() << reader << " did not run: install " << package;
    }
    return {ended && exited_with(*ended, 0), said};
}

// Characters that are well-formed UTF-8 yet that no XML 1.0 or YAML reader takes (U+FFFE,
// U+FFFF), or that reorder what a terminal shows (the bidirectional controls): in a program's
// output and in a folder's name, each is escaped in the report, and the class's JUnit file and
// TAP stream stay readable by real readers.
TEST_F(CheckTool, KeepsEveryCharacterOfAStrangersReadable)
{
    const std::string strange =
        "\xef\xbf\xbe\xef\xbf\xbf\xe2\x80\xae\xe2\x81\xa6\xd8\x9c\xe2\x80\x8f";
    const std::string hostile =
        folder_with_script(("check_" + strange).c_str(), "phrase_server",
                           "printf '" + printf_escaped(strange) + " 中\\n' >&2\nexit 1\n");
    ASSERT_FALSE(hostile.empty());
    const std::string xml = hostile + ".xml";
    const std::vector<std::string> folders = {hostile, copied(PROGRAM_DIR)};
    std::vector<std::string> arguments = {"--only", "phrase_server", "--tap", "--junit", xml, "--"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    const auto tap = check(arguments, 60s);
    arguments.erase(arguments.begin() + 2, arguments.begin() + 5);
    const auto plain = check(arguments, 60s);
    const std::string tap_file = hostile + ".tap";
    std::ofstream(tap_file) << tap.report;
    const auto [xml_read, xml_said] =
        read_with("/usr/bin/xmlwf", {xml}, "expat"); // expat: Python's and many a CI's parser
    // Each YAML block, its indentation taken off, as a document of its own.
    const auto [yaml_read, yaml_said] =
        read_with("/usr/bin/perl",
                  {"-MYAML::XS", "-e",
                   "local $/; open(my $in, '<', $ARGV[0]) or die; my $t = <$in>; my $n = 0;"
                   "while ($t =~ /^( *)---\\n(.*?)^\\1\\.\\.\\.$/msg) {"
                   " my ($indent, $block) = ($1, $2); $block =~ s/^$indent//mg;"
                   " YAML::XS::Load(\"---\\n$block\"); $n++ }"
                   "print qq($n blocks\\n);",
                   tap_file},
                  "libyaml-libyaml-perl");
    std::filesystem::remove(xml);
    std::filesystem::remove(tap_file);
    std::filesystem::remove_all(hostile);
    ASSERT_TRUE(tap.status && plain.status) << "still running";
    EXPECT_TRUE(exited_with(*plain.status, 1)) << describe(*plain.status) << "\n" << plain.report;
    EXPECT_TRUE(xml_read) << xml_said;
    EXPECT_TRUE(yaml_read) << yaml_said << tap.report;
    EXPECT_NE(yaml_said, "0 blocks\n") << tap.report;
    const std::string shown =
        "\\xef\\xbf\\xbe\\xef\\xbf\\xbf\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xd8\\x9c"
        "\\xe2\\x80\\x8f";
    for (const checked& seen : {tap, plain}) {
        EXPECT_EQ(seen.report.find(strange), std::string::npos) << seen.report;
        EXPECT_NE(seen.report.find("check_" + shown), std::string::npos) << seen.report;
        EXPECT_NE(seen.report.find(shown + " 中"), std::string::npos) << seen.report;
    }
}

// A class's JUnit XML counts as its report does: a case each, a failure each that did not hold,
// a folder not checked one failed case; and whatever the programs print, and whatever a folder is
// called, it stays XML.
TEST_F(CheckTool, WritesJUnitAsTheReportCounts)
{
    const std::string hostile = folder_with_script(
        "check_<&\"junit", "phrase_server", "printf '\\001\\033[2J<&\\377 中\\n' >&2\nexit 1\n");
    ASSERT_FALSE(hostile.empty());
    const std::vector<std::string> folders = {
        copied(PROGRAM_DIR), reachable(std::string(UDP_PAIRS_PLANTED_DIR) + "/ZERO_BYTE"), hostile,
        "/nonexistent/class"};
    const std::string xml_file = hostile + ".xml";
    std::vector<std::string> arguments = {"--tap", "--junit", xml_file};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    auto seen = check(arguments, 120s);
    std::ifstream in(xml_file);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(xml_file);
    std::filesystem::remove_all(hostile);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status);
    bool whole = false;
    const auto tap = read_class_tap(seen.report, whole);
    ASSERT_TRUE(whole) << seen.report;
    std::size_t cases = 0;
    std::size_t failed = 0;
    for (const subtest_read& folder : tap) {
        cases += folder.cases.held.empty() ? 1 : folder.cases.held.size();
        failed += folder.cases.held.empty() ? 1U : 0U;
        for (const auto& [description, held] : folder.cases.held) {
            failed += held ? 0U : 1U;
        }
    }
    const junit_read read = read_junit(xml);
    EXPECT_TRUE(read.valid) << xml;
    EXPECT_EQ(read.cases, cases) << xml;
    EXPECT_EQ(read.failures + read.errors, failed) << xml;
    EXPECT_EQ(read.errors, 0U) << xml;
    EXPECT_NE(xml.find("\\x01\\x1b[2J&lt;&amp;\\xff 中"), std::string::npos) << xml;
    EXPECT_NE(xml.find("check_&lt;&amp;&quot;junit"), std::string::npos) << xml;
}

// Each verdict as the report gives it: a program that fails in a way of its own is failed for
// it, with the reason shown, and the status says so whatever the level.
struct verdict {
    const char* name;
    const char* program; // the one the script stands in for
    const char* script;
    const char* level;
    int status;
    std::vector<std::string> shown; // each must be in the report
};

void PrintTo(const verdict& row, std::ostream* out) { *out << row.name; }

const verdict verdicts[] = {
    // A datagram that never came is no datagram as expected.
    {"no_datagram",
     "square_client",
     "exit 0\n",
     "protocol",
     1,
     {"FAIL  sends 5 as 4 bytes of the host's order and prints the answer\n      the request (by "
      "then the program had ended, exit status 0):\n        expected  a datagram\n        got    "
      "   none within 8 s\n"}},
    // Lines past those the case expects are shown too.
    {"lines_after_the_expected",
     "phrase_server",
     "printf 'bind: Address already in use\\nand more\\n' >&2\nexit 1\n",
     "protocol",
     1,
     {"FAIL  with port 8000 held, reports the bind's failure\n      standard error:\n"
      "          bind: Address already in use\n        + and more\n"}},
    // Failing the protocol while holding every sound case fails the run. (The announcement to
    // 127.0.0.1, not to the broadcast address, so that the sound case sees it sent.)
    {"protocol_failed_sound_held",
     "broadcast_sender",
     "bash -c \"printf 'this is a udp broadcast message' >/dev/udp/127.0.0.1/8000\"\n"
     "echo announced || exit 1\n",
     "sound",
     1,
     {"protocol: 0 of 2 as expected\nsound: 1 of 1 as expected\n"}},
};

class CheckToolVerdicts : public network_test, public testing::WithParamInterface<verdict> {};

TEST_P(CheckToolVerdicts, AreTheProgramsOwn)
{
    const verdict& row = GetParam();
    const std::string folder = folder_with_script("check_verdict", row.program, row.script);
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--level", row.level, "--only", row.program, folder}, 30s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    EXPECT_TRUE(exited_with(*seen.status, row.status)) << describe(*seen.status) << "\n"
                                                       << seen.report;
    for (const std::string& part : row.shown) {
        EXPECT_NE(seen.report.find(part), std::string::npos) << part << "\nin:\n" << seen.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CheckToolVerdicts, testing::ValuesIn(verdicts),
                         [](const auto& row) { return std::string(row.param.name); });

// A program that cannot be started says why in each of its cases: a file the kernel cannot
// execute, one without execute permission, a script whose interpreter is not there.
TEST_F(CheckTool, NamesWhyAProgramCannotStart)
{
    const std::string folder = make_scratch_folder("check_unstartable");
    ASSERT_FALSE(folder.empty());
    std::filesystem::permissions(folder, for_all);
    std::ofstream(folder + "/phrase_client") << "not a program\n";
    std::ofstream(folder + "/square_client") << "#!/bin/sh\nexit 0\n";
    std::ofstream(folder + "/broadcast_sender") << "#!/nonexistent/python9\nprint(1)\n";
    std::filesystem::permissions(folder + "/phrase_client", for_all);
    std::filesystem::permissions(folder + "/broadcast_sender", for_all);
    std::filesystem::permissions(folder + "/square_client",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::others_read);
    auto seen = check({"--only", "phrase_client", "--only", "square_client", "--only",
                       "broadcast_sender", folder});
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    for (const char* why :
         {"(the program could not be started: Exec format error: neither a program for this "
          "machine nor a script that starts with #!)",
          "(the program could not be started: Permission denied: it may not be executed",
          "(the program could not be started: its interpreter /nonexistent/python9 is not "
          "there)"}) {
        EXPECT_NE(seen.report.find(why), std::string::npos) << why << "\nin:\n" << seen.report;
    }
}

// A case that outlives its bound is ended there, told as timed out and counted as failed, and the
// run goes on. This phrase_client asks 1, 2 and 3 well within each of the case's waits (its first
// at 6.5 s of the 8 allowed, the others 1.2 s apart of 2) and then never ends: the case would
// wait 2 s more for its end, and so reach 11 s of its 10.
TEST_F(CheckTool, CountsATimedOutCaseAsFailed)
{
    std::string body = "exec 3<>/dev/udp/127.0.0.1/8000\nsleep 6.5\n";
    for (int number : {1, 2, 3}) {
        body += "printf '" + printf_escaped(number_bytes(number)) + "' >&3\nsleep 1.2\n";
    }
    body += "exec sleep 1000\n";
    const std::string folder =
        folder_with_script("check_timed_out", "phrase_client", body, "/bin/bash");
    ASSERT_FALSE(folder.empty());
    const auto most = longest_check("phrase_client") + 15s;
    auto seen = check({"--only", "phrase_client", folder}, most);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after " << most.count() << " s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_NE(seen.report.find("  FAIL  ends after a reply \"byebye\" as after \"bye\", not after "
                               "\"BYE\" or \"by\"\n      timed out after 10 s\n"),
              std::string::npos)
        << seen.report;
    EXPECT_NE(seen.report.find("  phrase_client: 0 of "), std::string::npos) << seen.report;
}

// A program that is not there fails each of its cases, as "not found".
TEST_F(CheckTool, CountsAMissingProgramAsFailed)
{
    const std::string folder = folder_with_script("check_missing", "phrase_server", "exit 1\n");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "square_client", folder});
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    EXPECT_NE(seen.report.find("square_client (not found)\n  FAIL  sends 5 as 4 bytes of the "
                               "host's order and prints the answer\n      not found\n"),
              std::string::npos)
        << seen.report;
    EXPECT_NE(seen.report.find("square_client: 0 of 4 as expected\nprotocol: 0 of 4 as expected\n"),
              std::string::npos)
        << seen.report;
}

// A report that cannot be written is the checker's failure: status 2, and said.
TEST_F(CheckTool, SaysItsReportWasLost)
{
    test_program checker(launch{.path = program("udp-pairs-check"),
                                .arguments = {"--only", "square_client", reachable(PROGRAM_DIR)},
                                .out = output_to::full},
                         this_build());
    auto ended = checker.wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(exited_with(*ended, 2)) << describe(*ended);
    EXPECT_EQ(checker.error_output(), "udp-pairs-check: write: No space left on device\n");
}

// Programs that never end, leave a child running, or write without end, in place of square_client:
// each costs at most its case's bound, and nothing of theirs is left when the checker ends. The
// cases run as many at a time as the checker finds processors for: on two, square_client's four
// take two rounds.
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
    // Up to its sandbox's process limit, then forks that fail, until the case's bound.
    {"forks_without_end", "while :; do \"$(dirname \"$0\")/stay\" 1000 & done"},
};

class CheckToolBounds : public network_test, public testing::WithParamInterface<misbehaviour> {};

TEST_P(CheckToolBounds, EndsAndLeavesNothing)
{
    const std::string folder =
        folder_with_script("check_bounds", "square_client", std::string(GetParam().script) + "\n");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_symlink("/bin/sleep", folder + "/stay");
    std::filesystem::create_symlink("/usr/bin/yes", folder + "/flood");
    const auto most = longest_check("square_client") + 5s;
    const auto started = std::chrono::steady_clock::now();
    auto seen = check({"--only", "square_client", folder}, most + 15s);
    ASSERT_TRUE(seen.status) << "still running after " << (most + 15s).count() << " s";
    EXPECT_TRUE(exited_with(*seen.status, 1)) << seen.report;
    EXPECT_LT(std::chrono::steady_clock::now() - started, most)
        << "longer than the cases' bounds, one for each round of cases run at once";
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
    test_program checker(launch{.path = program("udp-pairs-check"),
                                .arguments = {"--only", "square_client", folder},
                                .out = output_to::terminal},
                         this_build());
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

// A class whose programs each need a second of processor time to start, as a Java virtual
// machine does, on two processors: at the count the checker chooses, the processors' brake must
// keep every case's start inside its first wait, as at one case at a time.
TEST_F(CheckTool, GivesASlowStartItsProcessorAtAHighCount)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<std::size_t> cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        GTEST_SKIP() << "one processor: the checker runs no more than one case at once beyond it";
    }
    std::vector<std::string> arguments = {"--only", "square_client"};
    std::vector<std::string> folders;
    for (int n = 0; n < 8; ++n) {
        const std::string folder = folder_with_script(
            "check_busy_start", "square_client",
            // Some 1.4 million steps of the shell: a second of one processor's time, here.
            "i=0; while [ $i -lt 1400000 ]; do i=$((i+1)); done\nexec \"${0%/*}/started\"\n");
        ASSERT_FALSE(folder.empty());
        std::filesystem::copy_file(std::string(UDP_PAIRS_CAREFUL_DIR) + "/square_client",
                                   folder + "/started");
        std::filesystem::permissions(folder + "/started", for_all);
        folders.push_back(folder);
        arguments.push_back(folder);
    }
    auto seen =
        check(arguments, 240s,
              {"/usr/bin/taskset", "-c", std::to_string(cpus[0]) + "," + std::to_string(cpus[1])});
    for (const std::string& folder : folders) {
        std::filesystem::remove_all(folder);
    }
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_TRUE(seen.report.ends_with("class: 8 of 8 folders as expected\n")) << seen.report;
}

// A run that goes on for seconds shows how far it has got on standard error where that is a
// terminal (through script(1), which bsdutils, an essential package, holds) and the run is in its
// foreground, redrawn in place and cleared at the end; the report, in a file, holds none of it.
TEST_F(CheckTool, ShowsItsProgressOnATerminalOnly)
{
    const std::string folder = reachable(UDP_PAIRS_CAREFUL_SLOW_DIR);
    const std::string report = folder + "_progress_report";
    test_program script(launch{.path = "/usr/bin/script",
                               .arguments = {"-q", "-e", "-c",
                                             program("udp-pairs-check") + " --only square_client " +
                                                 folder + " >" + report,
                                             "/dev/null"},
                               .out = output_to::file},
                        this_build());
    const auto ended = script.wait(60s);
    std::ifstream in(report);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::filesystem::remove(report);
    ASSERT_TRUE(ended) << "still running";
    EXPECT_TRUE(exited_with(*ended, 0)) << describe(*ended) << ": " << script.error_output();
    const std::string shown = script.rest_of_output();
    EXPECT_TRUE(shown.starts_with("\rudp-pairs-check: ")) << shown;
    EXPECT_NE(shown.find(" of 4 cases, "), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(" s\033[K\r\033[K")) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_TRUE(written.ends_with("\nprotocol: 4 of 4 as expected\n")) << written;
    EXPECT_EQ(written.find_first_of("\r\033"), std::string::npos) << written;
    // Sent to the background by a shell with job control, as `&` at a prompt: not a byte on the
    // terminal it shares with that shell.
    test_program background(
        launch{.path = "/usr/bin/script",
               .arguments = {"-q", "-e", "-c",
                             "sh -c 'set -m; " + program("udp-pairs-check") +
                                 " --only square_client " + folder + " >" + report + " & wait'",
                             "/dev/null"},
               .out = output_to::file},
        this_build());
    const auto background_ended = background.wait(60s);
    std::filesystem::remove(report);
    ASSERT_TRUE(background_ended) << "still running";
    EXPECT_TRUE(exited_with(*background_ended, 0)) << describe(*background_ended);
    EXPECT_EQ(background.rest_of_output(), "");
    // Where standard error is no terminal (a file, a CI's log), not a byte of it.
    test_program quiet(launch{.path = program("udp-pairs-check"),
                              .arguments = {"--only", "square_client", folder},
                              .out = output_to::file},
                       this_build());
    const auto quiet_ended = quiet.wait(60s);
    ASSERT_TRUE(quiet_ended) << "still running";
    EXPECT_TRUE(exited_with(*quiet_ended, 0)) << describe(*quiet_ended);
    EXPECT_EQ(quiet.error_output(), "");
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
    // Out of the inheritable set too: a container that starts its processes with every
    // capability inheritable (systemd-nspawn) would otherwise hand CAP_SETPCAP back at the exec.
    test_program checker(launch{.path = "/usr/bin/setpriv",
                                .arguments = {"--inh-caps=-all", "--bounding-set=-setpcap",
                                              program("udp-pairs-check"), "--only", "square_client",
                                              reachable(PROGRAM_DIR)},
                                .out = output_to::file},
                         this_build());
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
    auto lines = what_it_tells("check_rights",
                               "grep -E '^(CapEff|CapPrm|CapBnd|CapAmb|NoNewPrivs):' "
                               "/proc/self/status >&2\n"
                               "umount -l /proc 2>/dev/null && echo unmounted >&2\nexit 1\n");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
                                        "CapBnd:\t0000000000000000", "CapAmb:\t0000000000000000",
                                        "NoNewPrivs:\t1"}));
}

// As root, a program keeps none of the checker's supplementary groups (which would give it what
// those groups may read and write on the host), whatever the checker was started with.
TEST_F(CheckTool, ProgramsKeepNoGroupOfTheCheckers)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a plain user's checker cannot drop its own groups; they show in the "
                        "sandbox as nobody's";
    }
    auto lines = what_it_tells("check_groups", "grep '^Groups:' /proc/self/status >&2\nexit 1\n",
                               "/bin/sh", {"/usr/bin/setpriv", "--groups", "4,27"});
    ASSERT_EQ(lines.size(), 1U) << testing::PrintToString(lines);
    std::string groups = lines[0];
    std::erase_if(groups, [](char c) { return c == '\t' || c == ' '; });
    EXPECT_EQ(groups, "Groups:") << lines[0];
}

// A program's /dev is its sandbox's: read-only but for a /dev/shm of 64 MiB, /dev/null and
// /dev/full as ever, and no pty to open (a devpts instance's ptys are counted for the host).
TEST_F(CheckTool, ProgramsHaveABoundedDevOfTheirOwn)
{
    auto lines = what_it_tells("check_dev",
                               "dd if=/dev/zero of=/dev/shm/big bs=1M count=100 2>/dev/null\n"
                               "echo \"shm $(($(stat -c %s /dev/shm/big) / 1048576)) MiB\" >&2\n"
                               "{ echo x >/dev/big; } 2>/dev/null && echo 'dev writable' >&2\n"
                               "echo x >/dev/null && echo 'null writes' >&2\n"
                               "echo x 2>/dev/null >/dev/full || echo 'full is full' >&2\n"
                               "{ exec 3<>/dev/ptmx; } 2>/dev/null && echo 'a pty' >&2\nexit 1\n",
                               "/bin/bash");
    EXPECT_EQ(lines, (std::vector<std::string>{"shm 64 MiB", "null writes", "full is full"}));
}

// Joins a session keyring named `name` of the test's own, as a login has one, and returns its id:
// 0 where keyrings are refused here (systemd-nspawn's filter, say), to the checker and its
// programs alike; -1, and a failure, where it cannot be joined.
long join_session_keyring(const char* name)
{
    if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, name) < 0) {
        if (errno == EPERM || errno == ENOSYS) {
            return 0;
        }
        ADD_FAILURE() << "joining a session keyring: " << std::strerror(errno);
        return -1;
    }
    const long id = syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
    EXPECT_GT(id, 0) << std::strerror(errno);
    return id > 0 ? id : -1;
}

// A folder whose phrase_server tells the ID of its session keyring on standard error; "" where
// none could be made.
std::string folder_telling_its_keyring(const char* label)
{
    std::string folder =
        folder_with_script(label, "phrase_server", "exec \"$(dirname \"$0\")/keyring_id\"\n");
    if (!folder.empty()) {
        std::filesystem::copy_file(HELPER_DIR "/keyring_id", folder + "/keyring_id");
        std::filesystem::permissions(folder + "/keyring_id", for_all);
    }
    return folder;
}

// What the phrase_server of a report told on its standard error, where its port was held.
std::vector<std::string> told_with_the_port_held(const std::string& report)
{
    const auto at = report.find("FAIL  with port 8000 held, reports the bind's failure");
    return at == std::string::npos ? std::vector<std::string>{} : told(report.substr(at));
}

// A program has a session keyring of its own, not the checker's: what the checker's holds is not
// its to use, and what it adds there does not outlive it for the next program of the login.
TEST_F(CheckTool, ProgramsHaveNoKeyringOfTheCheckers)
{
    // The checker's session keyring: this test's own.
    const long own = join_session_keyring("udp-pairs-check-test");
    ASSERT_GE(own, 0);
    if (own == 0) {
        GTEST_SKIP() << "keyrings are refused here (systemd-nspawn's filter, say), to the "
                        "checker and its programs alike: none to share";
    }
    const std::string folder = folder_telling_its_keyring("check_keys");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "phrase_server", folder}, 30s);
    std::filesystem::remove_all(folder);
    const auto lines = told_with_the_port_held(seen.report);
    ASSERT_EQ(lines.size(), 1U) << seen.report;
    EXPECT_NE(lines[0], std::to_string(own)) << "the program shares the checker's keyring";
    EXPECT_GT(std::strtol(lines[0].c_str(), nullptr, 10), 0) << lines[0];
}

// As root, from a login's session keyring, beside another program of uid 65534 (another run's, a
// daemon's) that holds that uid's whole key quota, every program still starts with a keyring
// that is not the checker's: what a case needs of keys is not charged to 65534.
TEST_F(CheckTool, ProgramsGetAKeyringBesideAFullKeyQuota)
{
    if (!can_become_nobody()) {
        GTEST_SKIP()
            << "a user other than root runs the programs as itself, whose quota is its own";
    }
    // As pam_keyinit gives a login: a new session keyring is then charged to its user's quota.
    const long own = join_session_keyring("udp-pairs-check-login");
    ASSERT_GE(own, 0);
    if (own == 0) {
        GTEST_SKIP() << "keyrings are refused here (systemd-nspawn's filter, say): none to "
                        "share or to fill";
    }
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t hog = fork();
    if (hog == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
        close(ready[0]);
        char said = 'x';
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            // Its keys go with it. A quota full already (another run's hog, on this machine or in
            // a container on it: the quota is the kernel's) is what it would make.
            if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "udp-pairs-hog") < 0) {
                said = errno == EDQUOT ? 'q' : 'j';
            } else {
                int added = 0;
                while (syscall(SYS_add_key, "user", ("hog" + std::to_string(added)).c_str(), "x", 1,
                               KEY_SPEC_SESSION_KEYRING) >= 0) {
                    ++added;
                }
                said = errno == EDQUOT ? 'q' : 'a';
            }
        }
        (void)!write(ready[1], &said, 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(hog, 0) << std::strerror(errno);
    close(ready[1]);
    char said = 0;
    const bool heard = read(ready[0], &said, 1) == 1;
    close(ready[0]);
    struct stopped {
        pid_t pid;
        ~stopped()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } const stop_hog{hog};
    if (!heard || said != 'q') {
        FAIL() << "the hog did not fill uid 65534's key quota (" << said << ")";
    }
    const std::string folder = folder_telling_its_keyring("check_key_quota");
    ASSERT_FALSE(folder.empty());
    std::string failed;
    for (int run = 0; run < 20 && failed.empty(); ++run) {
        auto seen = check({"--only", "phrase_server", folder}, 30s);
        const auto lines = told_with_the_port_held(seen.report);
        if (lines.size() != 1 || std::strtol(lines[0].c_str(), nullptr, 10) <= 0 ||
            lines[0] == std::to_string(own)) {
            failed = "run " + std::to_string(run) + " (the checker's keyring " +
                     std::to_string(own) + "):\n" + seen.report;
        }
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(failed, "");
}

// A program's System V IPC is its sandbox's, not the host's: a queue it makes is gone with it.
TEST_F(CheckTool, ProgramsHaveIpcOfTheirOwn)
{
    auto lines = what_it_tells("check_ipc", "readlink /proc/self/ns/ipc >&2\nexit 1\n", "/bin/sh");
    ASSERT_EQ(lines.size(), 1U) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("ipc:[")) << lines[0];
    EXPECT_NE(lines[0], std::filesystem::read_symlink("/proc/self/ns/ipc").string());
}

// Without DIR, the checker checks the programs PATH finds, as for an install.
TEST_F(CheckTool, ChecksTheProgramsOnPathWithoutAFolder)
{
    const std::string folder = reachable(PROGRAM_DIR);
    auto seen = check({"--only", "square_client"}, longest_check("square_client") + 10s,
                      {"/usr/bin/env", "PATH=" + folder + ":/usr/bin:/bin"});
    expect_square_client_held(seen);
    EXPECT_TRUE(seen.report.starts_with("square_client (" + folder + "/square_client)\n"))
        << seen.report;
}

// A program that is a link out of the folder under test runs nothing and shows its sandboxes
// nothing of where it leads (the host's /run or /tmp, a build that passes, a /proc no sandbox can
// hold): its cases fail, saying where it leads. A link that stays inside the folder runs.
struct link_row {
    const char* name;
    const char* program;
    std::string target; // "": a copy of this build's program inside the folder
    bool held;
};

void PrintTo(const link_row& row, std::ostream* out) { *out << row.name; }

class CheckToolLinks : public network_test, public testing::WithParamInterface<link_row> {};

TEST_P(CheckToolLinks, PassNothingAndShowNothing)
{
    const link_row& row = GetParam();
    const std::string folder = make_scratch_folder("check_link");
    ASSERT_FALSE(folder.empty());
    std::filesystem::permissions(folder, for_all);
    std::string target = row.target;
    if (target.empty()) {
        std::filesystem::create_directory(folder + "/inside");
        std::filesystem::permissions(folder + "/inside", for_all);
        target = folder + "/inside/" + row.program;
        std::filesystem::copy_file(program(row.program), target);
        std::filesystem::permissions(target, for_all);
    } else if (target == "build") {
        target = reachable(PROGRAM_DIR) + "/" + row.program;
    } else if (target == "tmp") {
        target = "/tmp/udp-pairs-link." + std::to_string(getpid());
        std::ofstream(target) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(target, for_all);
    }
    std::filesystem::create_symlink(target, folder + "/" + row.program);
    auto seen = check({"--only", row.program, folder}, longest_check(row.program) + 10s);
    const std::string resolved = std::filesystem::canonical(target).string();
    std::filesystem::remove_all(folder);
    if (row.target == "tmp") {
        std::filesystem::remove(target);
    }
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, row.held ? 0 : 1)) << describe(*seen.status) << "\n"
                                                             << seen.report;
    const std::string refused = "      the program:\n        expected  a file inside " + folder +
                                "\n        got       a link to " + resolved + ", outside " +
                                folder + "\n";
    EXPECT_EQ(seen.report.find(refused) != std::string::npos, !row.held) << seen.report;
}

const link_row link_rows[] = {
    {"inside_the_folder", "square_client", "", true},
    {"to_a_build_that_passes", "square_client", "build", false},
    {"to_the_hosts_tmp", "broadcast_receiver", "tmp", false},
    {"to_a_file_in_the_root", "broadcast_receiver", "/etc/hostname", false},
    // No sandbox could hold /proc/1 (the case's PID namespace has another process 1): once it
    // would have failed the sandbox probe, every case, and the run with status 2.
    {"to_a_proc_no_sandbox_holds", "broadcast_receiver", "/proc/1/status", false},
};

INSTANTIATE_TEST_SUITE_P(Links, CheckToolLinks, testing::ValuesIn(link_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// A wrapper that runs this project's own programs where the checker is installed borrows no
// pass: there, in its sandboxes, they are files that cannot run. (The checker and its programs
// copied into the folder under test, in a folder of their own, so that its sandboxes show them.)
TEST_F(CheckTool, HidesItsOwnProgramsFromAWrapper)
{
    const std::string folder = folder_with_script("check_wrapper", "square_client",
                                                  "exec \"$(dirname \"$0\")/bin/square_client\" "
                                                  "\"$@\"\n");
    ASSERT_FALSE(folder.empty());
    const std::string installed = folder + "/bin";
    std::filesystem::create_directory(installed);
    std::filesystem::permissions(installed, for_all);
    for (const char* name : {"udp-pairs-check", "udp-pairs-first-process", "square_client"}) {
        std::filesystem::copy_file(program(name), installed + "/" + name);
        std::filesystem::permissions(installed + "/" + name, for_all);
    }
    test_program checker(launch{.path = installed + "/udp-pairs-check",
                                .arguments = {"--only", "square_client", folder},
                                .out = output_to::file},
                         this_build());
    const auto status = checker.wait(longest_check("square_client") + 10s);
    const std::string report = checker.rest_of_output() + checker.error_output();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(exited_with(*status, 1)) << describe(*status) << "\n" << report;
    EXPECT_NE(report.find(installed + "/square_client: Permission denied"), std::string::npos)
        << report;
}

// In a class, a folder that leads to the checker's own programs (a link to this build's folder or
// to an install's bin/, or hard links to its six) borrows no pass: it is not checked, and says
// why. Named alone, this build's folder is checked as ever (the README's example).
TEST_F(CheckTool, LendsItsOwnProgramsToNoFolderOfAClass)
{
    const std::string scratch = make_scratch_folder("check_own");
    ASSERT_FALSE(scratch.empty());
    std::filesystem::permissions(scratch, for_all);
    const std::string installed = scratch + "/install/bin";
    std::filesystem::create_directories(installed);
    std::filesystem::permissions(scratch + "/install", for_all);
    std::filesystem::permissions(installed, for_all);
    for (const char* name : {"udp-pairs-check", "udp-pairs-first-process", "square_client"}) {
        std::filesystem::copy_file(program(name), installed + "/" + name);
        std::filesystem::permissions(installed + "/" + name, for_all);
    }
    std::filesystem::create_directory_symlink(PROGRAM_DIR, scratch + "/s3");
    std::filesystem::create_directory_symlink(installed, scratch + "/s4");
    std::filesystem::create_directory(scratch + "/s5");
    std::filesystem::permissions(scratch + "/s5", for_all);
    std::filesystem::create_hard_link(installed + "/square_client", scratch + "/s5/square_client");
    const std::string sound = reachable(UDP_PAIRS_CAREFUL_DIR);
    const auto ours = [&](const std::string& folder, const std::string& own) {
        return "  FAIL  " + folder + ": not checked: its square_client is the checker's own, " +
               own + "/square_client: a folder of a class is checked for programs of its own\n";
    };
    const auto built = check({"--only", "square_client", "--", scratch + "/s3", sound});
    test_program install(launch{.path = installed + "/udp-pairs-check",
                                .arguments = {"--only", "square_client", "--", scratch + "/s4",
                                              scratch + "/s5", sound},
                                .out = output_to::file},
                         this_build());
    const auto status = install.wait(60s);
    const std::string report = install.rest_of_output() + install.error_output();
    const auto alone = check({"--only", "square_client", PROGRAM_DIR});
    std::filesystem::remove_all(scratch);
    ASSERT_TRUE(built.status && status) << "still running";
    EXPECT_TRUE(exited_with(*built.status, 1)) << describe(*built.status) << "\n" << built.report;
    EXPECT_TRUE(built.report.ends_with("\nclass of 2 folders\n" +
                                       ours(scratch + "/s3", PROGRAM_DIR) + "  ok    " + sound +
                                       ": protocol 4 of 4\nclass: 1 of 2 folders as expected\n"))
        << built.report;
    EXPECT_TRUE(exited_with(*status, 1)) << describe(*status) << "\n" << report;
    EXPECT_TRUE(report.ends_with("\nclass of 3 folders\n" + ours(scratch + "/s4", installed) +
                                 ours(scratch + "/s5", installed) + "  ok    " + sound +
                                 ": protocol 4 of 4\nclass: 1 of 3 folders as expected\n"))
        << report;
    expect_square_client_held(alone);
}

// A process the program leaves behind, which ends before the program does, is not the program:
// its status (3 here) is nobody's verdict.
TEST_F(CheckTool, TakesNoOrphanForTheProgram)
{
    const std::string folder = folder_with_script(
        "check_orphan", "square_client",
        "( (sleep 0.1; exit 3) & )\nsleep 0.3\nexec \"$(dirname \"$0\")/real\" \"$@\"\n");
    ASSERT_FALSE(folder.empty());
    std::filesystem::copy_file(program("square_client"), folder + "/real");
    std::filesystem::permissions(folder + "/real", for_all);
    auto seen = check({"--only", "square_client", folder}, longest_check("square_client") + 10s);
    std::filesystem::remove_all(folder);
    expect_square_client_held(seen);
}

// The controls in a byte string: C0 but tab and line feed, DEL, and C1 (as UTF-8's C2 80 to 9F).
std::string controls_in(const std::string& text)
{
    std::string found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        const bool c1 = c == 0xC2 && at + 1 < text.size() &&
                        static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1) {
            found += printf_escaped(text.substr(at, c1 ? 2 : 1));
        }
    }
    return found;
}

// A program that paints an all-ok screen on its standard error, from a folder whose name moves
// the cursor: the report on a file and the checker's standard error hold no control of theirs, so
// a teacher who reads the screen sees the program's failure.
TEST_F(CheckTool, LetsNoProgramOrFolderPaintTheScreen)
{
    const std::string scratch = make_scratch_folder("check_screen");
    ASSERT_FALSE(scratch.empty());
    std::filesystem::permissions(scratch, for_all);
    const std::string folder = scratch + "/six\033[2J\rx";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, for_all);
    std::ofstream(folder + "/phrase_server")
        << "#!/bin/sh\nprintf '\\033[H\\033[2J\\033[3J  ok    every case\\r\\vprotocol: 34 of 34 "
           "as expected\\r\\v\\033Px\\302\\233' >&2\nexit 1\n";
    std::filesystem::permissions(folder + "/phrase_server", for_all);
    auto seen = check({"--only", "phrase_server", folder}, 30s);
    ASSERT_TRUE(seen.status);
    EXPECT_TRUE(exited_with(*seen.status, 1)) << describe(*seen.status);
    EXPECT_EQ(controls_in(seen.report), "") << seen.report;
    EXPECT_NE(seen.report.find("phrase_server: 0 of"), std::string::npos) << seen.report;
    // A folder that is not there is named on standard error, escaped too.
    auto missing = check({"--only", "phrase_server", folder + "/gone\033]0;ok\007"}, 30s);
    std::filesystem::remove_all(scratch);
    ASSERT_TRUE(missing.status);
    EXPECT_TRUE(exited_with(*missing.status, 2)) << describe(*missing.status);
    EXPECT_EQ(controls_in(missing.report), "") << missing.report;
}

// The report is the result: --help that cannot be written is a failure.
TEST_F(CheckTool, FailsAHelpThatCannotBeWritten)
{
    test_program checker(
        launch{.path = program("udp-pairs-check"), .arguments = {"--help"}, .out = output_to::full},
        this_build());
    const auto ended = checker.wait(10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(exited_with(*ended, 2)) << describe(*ended);
}

// Where nothing can run at all, the JUnit file still says why, for the CI that reads it.
TEST_F(CheckTool, WritesJUnitWhereNothingCanRun)
{
    const std::string folder = make_scratch_folder("check_junit_none");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--junit", folder + "/report.xml", "/nonexistent/six"}, 30s);
    std::ifstream in(folder + "/report.xml");
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 2)) << describe(*seen.status);
    EXPECT_EQ(seen.report, "udp-pairs-check: /nonexistent/six: no such folder\n");
    const junit_read read = read_junit(xml);
    EXPECT_TRUE(read.valid) << xml;
    EXPECT_EQ(read.cases, 1U) << xml;
    EXPECT_EQ(read.failures, 1U) << xml;
    EXPECT_NE(xml.find("not checked: /nonexistent/six: no such folder"), std::string::npos) << xml;
}

// A JUnit file that cannot be written fails the run: where it cannot be made, before any case;
// on a full disk, once written.
TEST_F(CheckTool, FailsAJUnitFileThatCannotBeWritten)
{
    for (const std::string file : {"/nonexistent/class.xml", "/dev/full"}) {
        test_program checker(launch{.path = program("udp-pairs-check"),
                                    .arguments = {"--only", "square_client", "--junit", file,
                                                  reachable(PROGRAM_DIR)},
                                    .out = output_to::file},
                             this_build());
        const auto ended = checker.wait(longest_check("square_client") + 10s);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(exited_with(*ended, 2)) << describe(*ended);
        std::string said = "udp-pairs-check: " + file;
        said +=
            file == "/dev/full" ? ": No space left on device\n" : ": No such file or directory\n";
        EXPECT_EQ(checker.error_output(), said);
        EXPECT_EQ(checker.rest_of_output().empty(), file != "/dev/full") << file;
    }
}

// Each program in a sandbox of its own: uid 65534 there, and as root on the host too (not root
// without capabilities); a process limit of its own; a /proc that shows its sandbox's processes
// only, the first of them not its to look into; no descriptor but its standard streams; a
// private /tmp, /var/tmp and /run, and the rest read-only; no user namespace of its own making.
TEST_F(CheckTool, ProgramsSeeOnlyTheirSandbox)
{
    const std::string folder = folder_with_script(
        "check_view", "phrase_server",
        "echo \"uid $(id -u) gid $(id -g)\" >&2\n"
        "echo \"processes $(ulimit -u)\" >&2\n"
        "echo \"pids $(ls -d /proc/[0-9]* | sed 's|/proc/||' | sort -n | head -2 | tr '\\n' ' ')\" "
        ">&2\n"
        "echo \"descriptors $(ls /proc/self/fd | tr '\\n' ' ')\" >&2\n"
        "for d in /tmp /var/tmp /run \"$HOME\" . /etc \"$(dirname \"$0\")\"; do\n"
        "    mkdir \"$d/probe\" 2>/dev/null && w=\"$w $d $(ls \"$d\" | wc -l)\"\n"
        "done\necho \"writable:$w\" >&2\n"
        "ls /proc/1/fd >/dev/null 2>&1 && echo 'the first process is open' >&2\n"
        "unshare -U true 2>/dev/null && echo 'a user namespace of its own' >&2\n"
        "exec \"$(dirname \"$0\")/stay\" 2\n",
        "/bin/bash");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_symlink("/bin/sleep", folder + "/stay");
    test_program checker(launch{.path = program("udp-pairs-check"),
                                .arguments = {"--only", "phrase_server", folder},
                                .out = output_to::file},
                         this_build());
    // Its user on the host, as this test sees it from outside.
    std::string host_user;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (host_user.empty() && std::chrono::steady_clock::now() < until) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream line(entry.path() / "cmdline");
            std::string command;
            std::getline(line, command, '\0');
            std::ifstream status(entry.path() / "status");
            for (std::string field; command == folder + "/stay" && std::getline(status, field);) {
                if (field.starts_with("Uid:")) {
                    host_user = field;
                }
            }
        }
    }
    auto ended = checker.wait(30s);
    ASSERT_TRUE(ended) << "still running after 30 s";
    const std::string report = checker.rest_of_output() + checker.error_output();
    std::filesystem::remove_all(folder);
    // A plain user's programs are that user, root's are 65534.
    const std::string user = can_become_nobody() ? "65534" : std::to_string(getuid());
    EXPECT_EQ(host_user, "Uid:\t" + user + "\t" + user + "\t" + user + "\t" + user);
    const auto at = report.find("FAIL  with port 8000 held, reports the bind's failure");
    ASSERT_NE(at, std::string::npos) << report;
    auto lines = told(report.substr(at));
    // The shell is 2, its `ls` and command substitutions come after it.
    ASSERT_EQ(lines.size(), 5U) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "uid 65534 gid 65534");
    EXPECT_EQ(lines[1], "processes 512");
    EXPECT_TRUE(lines[2].starts_with("pids 1 2 ")) << lines[2];
    // Its standard streams, and the folder `ls` reads: nothing of the checker's.
    EXPECT_EQ(lines[3], "descriptors 0 1 2 3 ");
    // Its own /tmp, /var/tmp and /run, empty at the start but for its folder, bound back where
    // it is in one (/tmp its HOME and working folder), and nothing else.
    const int in_tmp = 1 + (folder.starts_with("/tmp/") ? 1 : 0);
    EXPECT_EQ(lines[4], "writable: /tmp " + std::to_string(in_tmp) + " /var/tmp 1 /run 1");
}

// Nothing a program writes lands on the host: not in /tmp, /var/tmp, its HOME, root's home, its
// own folder, nor a folder open to all; each is private to its sandbox or read-only there.
TEST_F(CheckTool, ProgramsWriteNothingOnTheHost)
{
    const std::string mark = "udp-pairs-mark-" + std::to_string(getpid());
    // And a folder outside /tmp that any user may write, as a host has some.
    // (Beside the tests; where this user may not write there, as in another's build, /tmp.)
    std::string open_to_all = std::string(HELPER_DIR) + "/" + mark;
    std::error_code refused;
    if (!std::filesystem::create_directory(open_to_all, refused)) {
        open_to_all = make_scratch_folder(mark.c_str());
        ASSERT_FALSE(open_to_all.empty());
    }
    std::filesystem::permissions(open_to_all, std::filesystem::perms::all);
    const std::string folder = folder_with_script(
        "check_marks", "square_client",
        "for d in /tmp /var/tmp /run \"$HOME\" /root \"$(dirname \"$0\")\" " + open_to_all +
            "; do\n"
            "    echo x >\"$d/" +
            mark + "\"\ndone 2>/dev/null\nexit 1\n");
    ASSERT_FALSE(folder.empty());
    // A folder that any user may write: read-only all the same.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    auto seen = check({"--only", "square_client", folder}, 30s);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    const char* home = std::getenv("HOME");
    for (const std::string place :
         {"/tmp", "/var/tmp", "/run", "/root", home != nullptr ? home : "/", folder.c_str(),
          open_to_all.c_str()}) {
        std::error_code unseen; // a place this user may not look into holds nothing it wrote
        const auto marked = std::filesystem::path(place) / mark;
        EXPECT_FALSE(std::filesystem::exists(marked, unseen)) << place;
        std::filesystem::remove(marked, unseen);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(open_to_all);
}

// A program that unmounts its /proc to find the processes of the case and enters their network
// namespaces, or the machine's: its datagram still reaches no listener outside its case (here, the
// test's own namespace, where the checker runs).
TEST_F(CheckTool, ProgramsStayInTheCasesNetwork)
{
    const udp_peer outside("127.0.0.1", 0);
    const std::string port = std::to_string(outside.port());
    const std::string folder =
        folder_with_script("check_escape", "square_client",
                           "umount -l /proc 2>/dev/null\n"
                           "for pid in $(ls /proc | grep '^[0-9]'); do\n"
                           "    nsenter -t \"$pid\" -n bash -c 'echo escaped >/dev/udp/127.0.0.1/" +
                               port +
                               "' 2>/dev/null\n"
                               "done\nexit 1\n",
                           "/bin/bash");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--only", "square_client", folder}, 30s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    auto came = outside.receive(100ms);
    EXPECT_FALSE(came) << "a datagram reached the checker's network: " << came->bytes;
}

// As root, the programs run as uid 65534: a folder that user cannot enter is named, with the
// remedy, before any case runs.
TEST_F(CheckTool, ChecksAFolderOnlyItsOwnerMayEnter)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root runs the programs as itself, who reaches its "
                        "own folders";
    }
    // As a clone in /root is: a folder closed to others, in one closed to others.
    const std::string above = make_scratch_folder("check_closed");
    ASSERT_FALSE(above.empty());
    const std::string folder = above + "/six";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(program("square_client"), folder + "/square_client");
    for (const std::string& each : {above, folder, folder + "/square_client"}) {
        std::filesystem::permissions(each, std::filesystem::perms::owner_all);
    }
    auto seen = check({"--only", "square_client", folder}, longest_check("square_client") + 10s);
    const bool shown = idmapped_mounts_for(folder);
    std::filesystem::remove_all(above);
    if (shown) {
        expect_square_client_held(seen);
        return;
    }
    // Where the kernel has no idmapped mounts: the folder must be open to all, and it says so.
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 2)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_EQ(seen.report, "udp-pairs-check: as root, it runs each program as uid and gid "
                           "65534 (nobody), who cannot run " +
                               folder +
                               "/square_client: Permission denied: let all users read and enter "
                               "the folder and the folders above it (chmod a+rX), or copy it "
                               "where they may, or run udp-pairs-check as a plain user\n");
}

// As root, run from a folder that the view's tmpfs covers (elsewhere in /root, as a test in a
// clone there runs): the checker comes back to it and checks the folder all the same.
TEST_F(CheckTool, ChecksFromAFolderTheViewCovers)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root runs the programs as itself";
    }
    const std::string above = make_scratch_folder("check_closed_cwd");
    ASSERT_FALSE(above.empty());
    const std::string folder = above + "/six";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(above + "/elsewhere/deep");
    std::filesystem::copy_file(program("square_client"), folder + "/square_client");
    for (const std::string& each : {above, folder, folder + "/square_client"}) {
        std::filesystem::permissions(each, std::filesystem::perms::owner_all);
    }
    auto seen =
        check({"--only", "square_client", "../../six"}, longest_check("square_client") + 10s,
              {"/bin/sh", "-c", "cd " + above + "/elsewhere/deep && exec \"$0\" \"$@\""});
    const bool shown = idmapped_mounts_for(folder);
    std::filesystem::remove_all(above);
    if (!shown) {
        GTEST_SKIP() << "no idmapped mounts here: the folder is not shown to uid 65534";
    }
    expect_square_client_held(seen);
}

// A class in a folder closed to others (a teacher's in /root): every folder shown, one beside
// another and one within another, though each view covers the way to the others.
TEST_F(CheckTool, ChecksAClassOnlyItsOwnerMayEnter)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root runs the programs as itself, who reaches its "
                        "own folders";
    }
    const std::string above = make_scratch_folder("check_closed_class");
    ASSERT_FALSE(above.empty());
    const std::vector<std::string> folders = {above + "/alice", above + "/bob",
                                              above + "/alice/late"};
    std::filesystem::permissions(above, std::filesystem::perms::owner_all);
    for (const std::string& folder : folders) {
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(program("square_client"), folder + "/square_client");
        for (const std::string& each : {folder, folder + "/square_client"}) {
            std::filesystem::permissions(each, std::filesystem::perms::owner_all);
        }
    }
    std::vector<std::string> arguments = {"--only", "square_client"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    auto seen = check(arguments, longest_check("square_client") * 3 + 10s);
    const bool shown = idmapped_mounts_for(above);
    std::filesystem::remove_all(above);
    ASSERT_TRUE(seen.status) << "still running";
    if (!shown) {
        // Where the kernel has no idmapped mounts, none can be reached.
        EXPECT_TRUE(exited_with(*seen.status, 2)) << describe(*seen.status) << "\n" << seen.report;
        return;
    }
    EXPECT_TRUE(exited_with(*seen.status, 0)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_TRUE(seen.report.ends_with("class: 3 of 3 folders as expected\n")) << seen.report;
}

// As root, a checker in a folder others may not enter (a build in /root) checks a folder that is
// open to all: its own programs there, out of uid 65534's reach, need no hiding, and trying would
// fail every sandbox.
TEST_F(CheckTool, RunsFromAFolderOthersMayNotEnter)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root runs the programs as itself, who reaches its "
                        "own folders";
    }
    // Beside the build, not in /tmp, which every sandbox covers with its own.
    std::string pattern = HELPER_DIR "/closed_checker.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    const std::string closed = pattern;
    for (const char* name : {"udp-pairs-check", "udp-pairs-first-process", "square_client"}) {
        std::filesystem::copy_file(program(name), closed + "/" + name);
    }
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    test_program checker(launch{.path = closed + "/udp-pairs-check",
                                .arguments = {"--only", "square_client", reachable(PROGRAM_DIR)},
                                .out = output_to::file},
                         this_build());
    const auto status = checker.wait(longest_check("square_client") + 10s);
    checked seen{status, checker.rest_of_output() + checker.error_output()};
    std::filesystem::remove_all(closed);
    expect_square_client_held(seen);
}

// A run as root, on a host whose mounts are shared (as systemd makes them): the folders it shows
// to uid 65534 are laid out so, relative to a scratch folder.
struct mount_run {
    const char* name;
    bool above_closed;                // the class in a folder others may not enter, as /root is
    std::vector<std::string> folders; // as given to the checker, in that order
    std::vector<std::string> closed;  // folders on the way that others may not enter
    bool killed;                      // killed (SIGKILL) while its cases run
};

const std::vector<mount_run> mount_runs = {
    {"one_folder", true, {"six"}, {}, false},
    {"nested_outer_first", true, {"alice", "alice/late"}, {}, false},
    {"nested_inner_first", true, {"alice/late", "alice"}, {}, false},
    {"closed_inside_another", false, {"alice", "alice/closed/bob"}, {"alice/closed"}, false},
    {"killed_part_way", false, {"alice", "alice/closed/bob"}, {"alice/closed"}, true},
};

void PrintTo(const mount_run& row, std::ostream* out) { *out << row.name; }

std::string mount_table()
{
    std::ifstream in("/proc/self/mountinfo");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the process `pid` has a view at each of `paths`.
bool views_placed(pid_t pid, const std::vector<std::string>& paths)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/mountinfo");
    std::set<std::string> idmapped;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string point;
        std::string options;
        if (fields >> id >> parent >> device >> root >> point >> options &&
            ("," + options + ",").find(",idmapped,") != std::string::npos) {
            idmapped.insert(point);
        }
    }
    return std::all_of(paths.begin(), paths.end(),
                       [&](const std::string& path) { return idmapped.contains(path); });
}

class CheckToolMounts : public network_test, public testing::WithParamInterface<mount_run> {};

// No mount of the checker's outlives its run in the caller's namespace, however the folders lie
// and however the run ends: the folders stay their owner's, whole and writable.
TEST_P(CheckToolMounts, LeaveTheCallersAsTheyWere)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root: the checker mounts nothing of its own";
    }
    const mount_run& run = GetParam();
    const std::string why = enter_shared_mounts();
    ASSERT_EQ(why, "");
    const std::string above = make_scratch_folder("check_mounts");
    ASSERT_FALSE(above.empty());
    std::vector<std::string> arguments = {"--only", "square_client"};
    std::vector<std::string> folders;
    for (const std::string& folder : run.folders) {
        folders.push_back((std::filesystem::path(above) / folder).string());
        std::filesystem::create_directories(folders.back());
        std::filesystem::permissions(folders.back(), for_all);
        if (run.killed) { // one that runs to its case's bound, so that the kill meets the run
            std::ofstream(folders.back() + "/square_client") << "#!/bin/sh\nexec sleep 60\n";
        } else {
            std::filesystem::copy_file(program("square_client"), folders.back() + "/square_client");
        }
        std::filesystem::permissions(folders.back() + "/square_client", for_all);
    }
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    for (const std::string& closed : run.closed) {
        std::filesystem::permissions(std::filesystem::path(above) / closed,
                                     std::filesystem::perms::owner_all);
    }
    std::filesystem::permissions(above,
                                 run.above_closed ? std::filesystem::perms::owner_all : for_all);
    if (!idmapped_mounts_for(above)) {
        std::filesystem::remove_all(above);
        GTEST_SKIP() << "no idmapped mounts here: the checker shows no folder to uid 65534";
    }
    const std::string before = mount_table();
    test_program checker(
        launch{.path = program("udp-pairs-check"), .arguments = arguments, .out = output_to::file},
        this_build());
    std::optional<int> status;
    if (run.killed) {
        bool placed = false;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!(placed = views_placed(checker.pid(), folders)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(placed) << "no views seen within 20 s";
        checker.send_signal(SIGKILL);
        status = checker.wait(10s);
        ASSERT_TRUE(status) << "still running after SIGKILL";
    } else {
        status = checker.wait(longest_check("square_client") * 2 + 10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(exited_with(*status, 0)) << describe(*status) << "\n"
                                             << checker.rest_of_output() << checker.error_output();
    }
    EXPECT_EQ(mount_table(), before);
    for (const std::string& folder : folders) {
        struct stat about {};
        EXPECT_EQ(stat((folder + "/square_client").c_str(), &about), 0) << folder << " hidden";
        EXPECT_EQ(about.st_uid, geteuid()) << folder << " shown as another's";
        EXPECT_TRUE(std::ofstream(folder + "/notes.txt") << "mine\n") << folder << " not writable";
    }
    std::error_code failed;
    std::filesystem::remove_all(above, failed);
    EXPECT_FALSE(failed) << above << ": " << failed.message();
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckToolMounts, testing::ValuesIn(mount_runs),
                         [](const auto& row) { return std::string(row.param.name); });

// As root, a folder whose path holds a link is shown to nobody through it: root follows no link a
// student may have made. Where its programs are out of uid 65534's reach, it says so, as where the
// kernel has no idmapped mounts.
TEST_F(CheckTool, FollowsNoLinkToShowAFolder)
{
    if (!can_become_nobody()) {
        GTEST_SKIP() << "a user other than root runs the programs as itself";
    }
    const std::string above = make_scratch_folder("check_link_above");
    ASSERT_FALSE(above.empty());
    std::filesystem::create_directory(above + "/closed");
    std::filesystem::copy_file(program("square_client"), above + "/closed/square_client");
    std::filesystem::permissions(above + "/closed", std::filesystem::perms::owner_all);
    std::filesystem::permissions(above, for_all);
    std::filesystem::create_directory_symlink(above + "/closed", above + "/six");
    auto seen = check({"--only", "square_client", above + "/six"}, 30s);
    std::filesystem::remove_all(above);
    ASSERT_TRUE(seen.status) << "still running";
    EXPECT_TRUE(exited_with(*seen.status, 2)) << describe(*seen.status) << "\n" << seen.report;
    EXPECT_NE(seen.report.find("who cannot run " + above + "/six/square_client: Permission denied"),
              std::string::npos)
        << seen.report;
}

// A program sees of the host only its system and its own folder: not a student's notes in /home,
// nor what lies in the checker's user's home or beside its build, though each is open to all.
TEST_F(CheckTool, ProgramsReadNothingOfTheHostsButItsSystem)
{
    const std::string secret = "udp-pairs-secret-" + std::to_string(getpid());
    std::vector<std::string> marks;
    const auto mark = [&](const std::string& folder) {
        std::filesystem::permissions(folder, for_all);
        std::ofstream(folder + "/notes") << secret << "\n";
        std::filesystem::permissions(folder + "/notes", for_all);
        marks.push_back(folder + "/notes");
    };
    // As root, a student's notes in a /home of the test's own: nothing of the machine's touched.
    // (A build in /home has its own marks there already, beside it.)
    const auto in_home_folder = [](const char* path) {
        return std::string(path).starts_with("/home/");
    };
    if (can_become_nobody() && !in_home_folder(PROGRAM_DIR) && !in_home_folder(HELPER_DIR)) {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", "/home", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        std::filesystem::create_directory("/home/student");
        mark("/home/student");
    }
    // Beside the build, and in the user's home: folders of the host's own, taken away however
    // the test ends.
    copies made;
    std::string beside = HELPER_DIR "/mark.XXXXXX";
    ASSERT_NE(mkdtemp(beside.data()), nullptr) << std::strerror(errno);
    made.folders.push_back(beside);
    mark(beside);
    const char* home = std::getenv("HOME");
    std::string in_home =
        std::string(home != nullptr ? home : "/nonexistent") + "/.udp-pairs.XXXXXX";
    if (mkdtemp(in_home.data()) != nullptr) {
        made.folders.push_back(in_home);
        mark(in_home);
    }
    std::string body = "exec >&2\n";
    for (const std::string& file : marks) {
        body += "cat '" + file + "' 2>/dev/null\n";
    }
    const auto lines =
        // Not the folder its own folder lies in (a TMPDIR in a home, say): the way to it is shown.
        what_it_tells(
            "check_host",
            body + "top=/$(dirname \"$0\" | cut -d/ -f2)\n"
                   "for d in /home /root /srv /mnt /media /sys; do\n"
                   "    [ \"$d\" != \"$top\" ] && [ -e \"$d\" ] && echo \"$d is there\"\n"
                   "done\n"
                   "echo \"/var: $(ls -A /var | tr '\\n' ' ')\"\n"
                   "echo \"/: $(ls -A / | grep -vx \"${top#/}\" | tr '\\n' ' ')\"\nexit 1\n");
    ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "/var: tmp ");
    // The system's folders, its own (/dev, /proc, /tmp, /run), and the one its folder is in.
    std::istringstream root(lines[1].substr(3));
    for (std::string entry; root >> entry;) {
        EXPECT_TRUE(entry == "usr" || entry == "etc" || entry == "opt" || entry == "bin" ||
                    entry == "sbin" || entry.starts_with("lib") || entry == "dev" ||
                    entry == "proc" || entry == "tmp" || entry == "run" || entry == "var")
            << entry << " shown: " << lines[1];
    }
}

// A folder asked for with --show (a runtime kept in a home) is there for every program, read-only;
// one that is not there ends the run before any case.
TEST_F(CheckTool, ShowsTheFolderItIsAskedTo)
{
    const std::string runtime = make_scratch_folder("check_runtime");
    ASSERT_FALSE(runtime.empty());
    std::filesystem::permissions(runtime, for_all);
    std::ofstream(runtime + "/version") << "runtime 1.0\n";
    std::filesystem::permissions(runtime + "/version", for_all);
    const std::string folder =
        folder_with_script("check_show", "phrase_server",
                           "cat '" + runtime + "/version' >&2\ntouch '" + runtime +
                               "/mine' 2>/dev/null && echo "
                               "writable >&2\nexit 1\n");
    ASSERT_FALSE(folder.empty());
    const auto seen = check({"--only", "phrase_server", "--show", runtime, "--", folder}, 30s);
    const auto missing = check({"--show", runtime + "/none", "--", folder}, 30s);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(runtime);
    const auto at = seen.report.find("FAIL  with port 8000 held, reports the bind's failure");
    ASSERT_NE(at, std::string::npos) << seen.report;
    EXPECT_EQ(told(seen.report.substr(at)), std::vector<std::string>{"runtime 1.0"});
    ASSERT_TRUE(missing.status) << "still running";
    EXPECT_TRUE(exited_with(*missing.status, 2)) << describe(*missing.status);
    EXPECT_EQ(missing.report, "udp-pairs-check: --show " + runtime + "/none: no such folder\n");
}

// A program keeps to the CPUs the checker was given, whatever it tries: no program of a check,
// which runs as many at once as it has CPUs, can spread over the whole machine.
TEST_F(CheckTool, KeepsProgramsOnTheCheckersCpus)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0) << std::strerror(errno);
    std::string every;
    int first = -1;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            every += (every.empty() ? "" : ",") + std::to_string(cpu);
            first = first < 0 ? static_cast<int>(cpu) : first;
        }
    }
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one CPU: nothing to spread over";
    }
    const auto lines =
        what_it_tells("check_affinity",
                      "taskset -a -p -c " + every + " $$ >/dev/null 2>&1 && echo widened >&2\n" +
                          "grep Cpus_allowed_list /proc/self/status >&2\nexit 1\n",
                      "/bin/sh", {"/usr/bin/taskset", "-c", std::to_string(first)});
    EXPECT_EQ(lines, std::vector<std::string>{"Cpus_allowed_list:\t" + std::to_string(first)});
}

// A descriptor that a case closes is closed for the program itself, not only for what starts
// it: a square_client that puts a connected socket on descriptor 1 when it finds it closed sends
// its lines out on the network, and is caught doing so.
TEST_F(CheckTool, ProgramsStartWithoutWhatTheCaseClosed)
{
    const std::string five = printf_escaped(number_bytes(5));
    const std::string folder = folder_with_script("check_closed_output", "square_client",
                                                  "if [ ! -e /proc/$$/fd/1 ]; then\n"
                                                  "    exec 1<>/dev/udp/127.0.0.1/8000\n"
                                                  "    printf '" +
                                                      five +
                                                      "'\n    sleep 0.1\n    echo printed\n"
                                                      "fi\nsleep 1\n",
                                                  "/bin/bash");
    ASSERT_FALSE(folder.empty());
    auto seen = check({"--level", "sound", "--only", "square_client", folder}, 30s);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(seen.status) << "still running after 30 s";
    EXPECT_NE(
        seen.report.find(
            "FAIL  [sound] with its standard output closed, reports the result "
            "lost, with a failing status, and sends nothing more\n      what "
            "reached the network after the request:\n        expected  "
            "(empty)\n        got       8 bytes: 70 72 69 6e 74 65 64 0a  \"printed\\x0a\"\n"),
        std::string::npos)
        << seen.report;
}

// Without bubblewrap, or with a folder that is not there, no case runs: each says so, status 2.
TEST_F(CheckTool, SaysWhatIsMissing)
{
    const char* path = std::getenv("PATH");
    const std::string kept = path != nullptr ? path : "";
    ASSERT_EQ(setenv("PATH", "/nonexistent", 1), 0);
    auto without = check({"--only", "square_client", PROGRAM_DIR});
    ASSERT_EQ(setenv("PATH", kept.c_str(), 1), 0);
    ASSERT_TRUE(without.status);
    EXPECT_TRUE(exited_with(*without.status, 2)) << without.report;
    EXPECT_EQ(without.report, "udp-pairs-check: bwrap not found on PATH: each program under test "
                              "runs in a sandbox of bubblewrap's: install it (apt-get install "
                              "bubblewrap)\n");
    auto nowhere = check({"/nonexistent/folder"});
    ASSERT_TRUE(nowhere.status);
    EXPECT_TRUE(exited_with(*nowhere.status, 2)) << nowhere.report;
    EXPECT_EQ(nowhere.report, "udp-pairs-check: /nonexistent/folder: no such folder\n");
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
    ASSERT_EQ(setenv("PYTHONUNBUFFERED", "1", 1), 0);
    auto lines = what_it_tells("check_environment", "env >&2\nexit 1\n");
    unsetenv("PYTHONUNBUFFERED");
    std::vector<std::string> variables;
    for (const std::string& line : lines) {
        if (!line.starts_with("PWD=") && !line.starts_with("SHLVL=") && !line.starts_with("_=")) {
            variables.push_back(line); // but what the shell sets of its own
        }
    }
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
// (Were it let through, the report would come malformed: no verdict, and a failure all the same.)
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
    EXPECT_EQ(seen.report.find("4 of 4 as expected"), std::string::npos) << seen.report;
}

INSTANTIATE_TEST_SUITE_P(Programs, CheckToolForged, testing::ValuesIn(forgeries),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
