// The shell examples of the README and the manual pages, run as written and compared with what
// the documents show. A document marks an example with a comment the reader does not see:
// "<!-- example: NAME -->" before an indented block in the README, `.\" example` before an
// .EX block in a manual page. In a block, a line that begins with "$ " is a command; every other
// line is what the commands print, stdout and stderr together, in order. The commands run in one
// bash, in a private network namespace of their own with a veth pair (so a broadcast has a
// route), in private mount and PID namespaces (so `ip netns add` may work there, and nothing
// the example starts outlives the test), from an empty folder
// where `build/dev/bin` holds the programs under test (through the emulator in a cross build).
// An example that names `build/dev/bin` is run as from the source folder after a build, so a
// program it names bare is not found; any other (a manual page's, for an install) has those
// programs first on PATH.
// The one thing allowed to differ is a client's port: "127.0.0.1:39749" in a document matches
// any port but 8000 there.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/scratch_folder.hpp"
#include "check/harness/start_probes.hpp"
#include "tests/fixture/idmapped.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

struct example {
    std::string name; // "README_phrase_server", "square_server.1"
    std::vector<std::string> commands;
    std::string output;
};

void PrintTo(const example& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

example from_block(std::string name, const std::vector<std::string>& block)
{
    example made{std::move(name), {}, {}};
    for (const std::string& line : block) {
        if (line.starts_with("$ ")) {
            made.commands.push_back(line.substr(2));
        } else {
            made.output += line + "\n";
        }
    }
    return made;
}

// Markdown: the indented block after each "<!-- example: NAME -->", named "README_NAME" for the
// document README.md.
void read_markdown(const std::string& document, std::vector<example>& examples)
{
    auto lines = lines_of(SOURCE_DIR "/" + document + ".md");
    const std::string marker = "<!-- example: ";
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (!lines[at].starts_with(marker)) {
            continue;
        }
        std::string name = lines[at].substr(marker.size());
        name = name.substr(0, name.find(' '));
        std::size_t line = at + 1;
        while (line < lines.size() && lines[line].empty()) {
            ++line;
        }
        std::vector<std::string> block;
        for (; line < lines.size(); ++line) {
            if (lines[line].starts_with("    ")) {
                block.push_back(lines[line].substr(4));
            } else if (lines[line].empty() && line + 1 < lines.size() &&
                       lines[line + 1].starts_with("    ")) {
                block.emplace_back(); // a blank line within the block
            } else {
                break;
            }
        }
        examples.push_back(from_block(std::string(document).append("_").append(name), block));
    }
}

// What roff makes of the few escapes the examples use.
std::string unescaped(const std::string& line)
{
    std::string text;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] != '\\' || at + 1 == line.size()) {
            text += line[at];
            continue;
        }
        char next = line[++at];
        if (next == 'e' || next == '\\') {
            text += '\\';
        } else if (next == '-') {
            text += '-';
        } else if (next == '&') {
            // zero width
        } else {
            text += '\\';
            text += next;
        }
    }
    return text;
}

// A manual page: the .EX block after each `.\" example`.
void read_page(const std::string& page, std::vector<example>& examples)
{
    auto lines = lines_of(SOURCE_DIR "/man/" + page);
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] != ".\\\" example") {
            continue;
        }
        std::size_t line = at + 1;
        while (line < lines.size() && lines[line] != ".EX") {
            ++line;
        }
        std::vector<std::string> block;
        for (++line; line < lines.size() && lines[line] != ".EE"; ++line) {
            block.push_back(unescaped(lines[line]));
        }
        examples.push_back(from_block(page, block));
    }
}

const char* const pages[] = {"phrase_server.1",  "phrase_client.1",    "square_server.1",
                             "square_client.1",  "broadcast_sender.1", "broadcast_receiver.1",
                             "udp-pairs-check.1"};

std::vector<example> all_examples()
{
    std::vector<example> examples;
    for (const char* document : {"README", "CONTRIBUTING"}) {
        read_markdown(document, examples);
    }
    for (const char* page : pages) {
        read_page(page, examples);
    }
    return examples;
}

// A client's port, which the system picks, as the comparison sees it.
std::string ports_blanked(const std::string& text)
{
    static const std::regex port(R"(127\.0\.0\.1:(?!8000\b)\d+)");
    return std::regex_replace(text, port, "127.0.0.1:<port>");
}

// The example's sandbox, entered by a child of the test: a private mount namespace with a fresh
// /run (for `ip netns add`) and a private PID namespace, whose first process runs `script`. When
// that process ends, the kernel kills everything else in the namespace, whatever it did to its
// process group; and it ends when the test does, by its parent-death signal. Does not return.
// Everything it needs is made before the fork: between fork and exec it may not allocate.
[[noreturn]] void run_example(const char* script, const char* folder, int out, char* const* envp)
{
    pid_t test = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) {
        _exit(127); // the test is already gone
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        perror("the example's sandbox: unshare");
        _exit(127);
    }
    // Its mounts must stay its own, which takes / being a mount point; in a chroot into a plain
    // folder it is not, and the mount that holds the folder lies outside the root, out of reach.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno == EINVAL) {
            static const char why[] =
                "the example's sandbox: / is not a mount point here (a chroot into a plain "
                "folder), so the example's mounts cannot be kept private: make the root a mount "
                "point before entering it (mount --bind ROOT ROOT), or enter it with pivot_root "
                "or systemd-nspawn, which do\n";
            (void)!write(2, why, sizeof why - 1);
        } else {
            perror("the example's sandbox: making / private");
        }
        _exit(127);
    }
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || chdir(folder) != 0) {
        perror("the example's sandbox");
        _exit(127);
    }
    // Open in this process alone: the namespace's first process sees it hang up once this one
    // is gone, so a death before its parent-death signal was set is noticed too.
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
        perror("pipe");
        _exit(127);
    }
    pid_t first = fork();
    if (first == 0) {
        close(alive[1]);
        pollfd gone{alive[0], POLLIN, 0};
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || poll(&gone, 1, 0) != 0) {
            _exit(127);
        }
        // A /proc of the namespace's own: what a program reads there of itself by its PID (the
        // sanitizers' leak check reads /proc/PID/task) must be its own, not the machine's process
        // of that number.
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            perror("mount /proc");
            _exit(127);
        }
        dup2(out, 1);
        dup2(out, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execle("/bin/bash", "bash", "--norc", "--noprofile", "-c", script, nullptr, envp);
        _exit(127);
    }
    close(out);
    int status = 0;
    while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Runs `script` as described at the top, and returns what it printed; anything it leaves running
// is killed with it.
std::string run_in_sandbox(const std::string& script, const std::string& folder, bool* finished)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    // The test's environment, with the built programs first on the path for an example that
    // stands for an install, and the C locale that shows UTF-8.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string_view each(*variable);
        if (!each.starts_with("PATH=") && !each.starts_with("LC_ALL=")) {
            variables.emplace_back(each);
        }
    }
    const bool from_source = script.find("build/dev/bin") != std::string::npos;
    variables.push_back("PATH=" + (from_source ? std::string() : folder + "/build/dev/bin:") +
                        "/usr/sbin:/usr/bin:/sbin:/bin");
    variables.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(out[0]);
        run_example(script.c_str(), folder.c_str(), out[1], envp.data());
    }
    close(out[1]);
    std::string printed;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    *finished = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            *finished = true; // everything it started has let go of its output
            break;
        }
        printed.append(buffer, static_cast<std::size_t>(n));
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(out[0]);
    return printed;
}

// Whether git ignores a file or folder of this name at the top of the clone, as git itself says:
// `git check-ignore` exits 0 for a name it ignores and 1 for one it does not. A folder is named
// with its slash, for the patterns that match folders alone.
bool ignored_in_clone(const std::string& name, bool folder)
{
    const std::string path = SOURCE_DIR "/" + name + (folder ? "/" : "");
    const char* argv[] = {"git",        "-C", SOURCE_DIR,   "check-ignore", "-q",
                          "--no-index", "--", path.c_str(), nullptr};
    pid_t git = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): posix_spawnp takes no const words.
    if (posix_spawnp(&git, "git", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        ADD_FAILURE()
            << "git is missing: the test asks it which files it ignores (apt-get install git)";
        return false;
    }
    int status = 0;
    while (waitpid(git, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == 1)
        << "git check-ignore failed (" << code << "): is " << SOURCE_DIR << " a git clone?";
    return code == 0;
}

class DocExample : public network_test, public testing::WithParamInterface<example> {};

TEST_P(DocExample, RunsAsShown)
{
    if (std::endian::native == std::endian::big) {
        GTEST_SKIP() << "the documents show x86-64's byte order";
    }
    const bool checks = std::any_of(GetParam().commands.begin(), GetParam().commands.end(),
                                    [](const std::string& command) {
                                        return command.find("udp-pairs-check") != std::string::npos;
                                    });
    if (checks && emulated()) {
        GTEST_SKIP() << "bubblewrap starts the checker's first process natively, which cannot be "
                        "done for another machine's under qemu-user";
    }
    // A route for the limited broadcast address, as a host on a network has.
    ASSERT_TRUE(ip(-1, "link add doc0 type veth peer name doc1"));
    ASSERT_TRUE(ip(-1, "link set doc1 up"));
    ASSERT_TRUE(ip(-1, "addr add 10.7.0.1/24 dev doc0"));
    ASSERT_TRUE(ip(-1, "link set doc0 up"));
    ASSERT_TRUE(ip(-1, "route add default dev doc0"));

    std::string folder = make_scratch_folder("doc_example");
    ASSERT_FALSE(folder.empty()) << "mkdtemp: " << std::strerror(errno);
    std::string bin = folder + "/build/dev/bin";
    std::filesystem::create_directories(folder + "/build/dev");
    const char* const built[] = {"phrase_server",   "phrase_client",          "square_server",
                                 "square_client",   "broadcast_sender",       "broadcast_receiver",
                                 "udp-pairs-check", "udp-pairs-first-process"};
    if (emulated()) {
        // The shell cannot start a program built for another machine: each one is a script here
        // that hands it to the emulator.
        std::filesystem::create_directory(bin);
        for (const char* name : built) {
            std::ofstream wrapper(bin + "/" + name);
            wrapper << "#!/bin/sh\nexec";
            for (const std::string& word : emulator_words()) {
                wrapper << " '" << word << "'";
            }
            wrapper << " '" << program(name) << "' \"$@\"\n";
        }
    } else if (can_become_nobody()) {
        // As root, udp-pairs-check runs the programs as uid 65534: a copy, as the example's
        // reader's own build is, closed to others below (as a clone in /root is) where the kernel
        // lets the checker show it to 65534 all the same.
        std::filesystem::create_directory(bin);
        for (const char* name : built) {
            std::filesystem::copy_file(program(name), bin + "/" + name);
        }
    } else {
        std::filesystem::create_directory_symlink(PROGRAM_DIR, bin);
    }
    // Open to others, whatever the umask, where the checker as root could not show it to uid
    // 65534 else.
    const auto for_all = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec;
    const bool as_in_root = can_become_nobody() && !emulated() && idmapped_mounts_for(folder);
    for (const std::string& each : {folder, folder + "/build", folder + "/build/dev"}) {
        std::filesystem::permissions(each,
                                     as_in_root ? std::filesystem::perms::owner_all : for_all);
    }
    if (!std::filesystem::is_symlink(bin)) {
        const auto mode = as_in_root ? std::filesystem::perms::owner_all : for_all;
        std::filesystem::permissions(bin, mode);
        for (const auto& entry : std::filesystem::directory_iterator(bin)) {
            std::filesystem::permissions(entry.path(), mode);
        }
    }

    std::string script;
    for (const std::string& command : GetParam().commands) {
        script += command + "\n";
    }
    bool finished = false;
    std::string printed = run_in_sandbox(script, folder, &finished);
    EXPECT_TRUE(finished) << "still running after 30 s";
    EXPECT_EQ(ports_blanked(printed), ports_blanked(GetParam().output)) << script;
    // Run from a clone, an example must leave `git status` as it was.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(ignored_in_clone(name, entry.is_directory()))
            << "the example leaves " << name << ", which git sees";
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Documents, DocExample, testing::ValuesIn(all_examples()),
                         [](const auto& row) {
                             std::string name = row.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// What an example writes to standard error is part of what it prints, as on a terminal: a stray
// `kill %2` or a program's failure report shows in the comparison.
class DocSandbox : public network_test {};

TEST_F(DocSandbox, ShowsStandardErrorAmongTheOutput)
{
    std::string folder = make_scratch_folder("doc_sandbox");
    ASSERT_FALSE(folder.empty()) << "mkdtemp: " << std::strerror(errno);
    bool finished = false;
    std::string printed = run_in_sandbox("echo out\necho err >&2\nkill %2\n", folder, &finished);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(printed.starts_with("out\nerr\n")) << printed;
    EXPECT_NE(printed.find("kill: %2: no such job"), std::string::npos) << printed;
    std::filesystem::remove_all(folder);
}

// An example that the marker misses would go unchecked: every manual page has its example, the
// README the ones of its five sections.
TEST(DocExamples, AreAllFound)
{
    for (const char* document : {"README.md", "CONTRIBUTING.md"}) {
        EXPECT_TRUE(std::filesystem::exists(std::string(SOURCE_DIR "/") + document)) << document;
    }
    auto examples = all_examples();
    std::vector<std::string> names;
    for (const auto& each : examples) {
        EXPECT_FALSE(each.commands.empty()) << each.name << " has no command";
        names.push_back(each.name);
    }
    for (const char* wanted : {"README_phrase_server", "README_phrase_client", "README_square",
                               "README_broadcast", "README_check"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    }
    for (const char* page : pages) {
        EXPECT_NE(std::find(names.begin(), names.end(), page), names.end()) << page;
    }
}

} // namespace
