// udp-pairs-check: runs this project's behaviour cases against six programs of anyone's, found in
// a folder or on PATH, each case in network, mount and PID namespaces of its own, and reports per
// program and case what differs, as the reader thinks of it: a line diff for text, both datagrams
// in hex, the exit status or signal.
//
// usage: udp-pairs-check [--level protocol|sound] [--only NAME]... [--tap] [DIR] | --help

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/cases/cases.hpp"
#include "check/cases/runner.hpp"
#include "check/harness/process.hpp"

namespace {

const char* const usage = "usage: udp-pairs-check [--level protocol|sound] [--only NAME]... "
                          "[--tap] [DIR]\n"
                          "       udp-pairs-check --help\n";

bool is_program(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Where PATH finds `name`, or "".
std::string on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string each;
    while (std::getline(folders, each, ':')) {
        if (!each.empty() && is_program(each + "/" + name)) {
            return each + "/" + name;
        }
    }
    return "";
}

// Each of the six in `folder`, or where PATH finds it when `folder` is empty.
void locate(const std::string& folder)
{
    for (const char* name : six_programs) {
        if (!folder.empty()) {
            // A file there that cannot be run is the program all the same: its cases say why.
            std::error_code failed;
            if (std::filesystem::is_regular_file(folder + "/" + name, failed)) {
                programs_under_test()[name] = folder + "/" + name;
            }
            continue;
        }
        if (std::string found = on_path(name); !found.empty()) {
            programs_under_test()[name] = found;
        }
    }
}

// The length of the well-formed UTF-8 sequence of two or more bytes at `at`, or 0.
std::size_t utf8_sequence(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Bytes as a reader can see them, in valid UTF-8 whatever they are: printable ASCII and
// well-formed UTF-8 as they are, every other byte as \xNN (and `quote`, and the backslash,
// escaped).
std::string escaped(const std::string& text, char quote = '\0')
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\\' || (quote != '\0' && c == static_cast<unsigned char>(quote))) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8_sequence(text, at) : 0;
                   length != 0) {
            out.append(text, at, length);
            at += length - 1;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out;
}

std::string visible(const std::string& text) { return escaped(text); }

std::string hex(const std::string& bytes)
{
    if (bytes.empty()) {
        return "(empty)";
    }
    std::string out;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        char two[4];
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    out.pop_back();
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + " (no line end)");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The difference as the reader thinks of it, indented for the report.
std::string shown(const difference& found)
{
    std::string out = "      " + found.what + ":\n";
    if (found.shown == difference::kind::bytes) {
        out += "        expected  " + hex(found.expected) + "\n";
        out += "        got       " + hex(found.got) + "\n";
    } else if (found.shown == difference::kind::text) {
        // The lines both share, then what the case expects (-) and what came (+) from there.
        auto expected = lines_of(found.expected);
        auto got = lines_of(found.got);
        std::size_t same = 0;
        while (same < expected.size() && same < got.size() && expected[same] == got[same]) {
            out += "          " + visible(expected[same]) + "\n";
            ++same;
        }
        for (std::size_t i = same; i < expected.size(); ++i) {
            out += "        - " + visible(expected[i]) + "\n";
        }
        for (std::size_t i = same; i < got.size(); ++i) {
            out += "        + " + visible(got[i]) + "\n";
        }
        if (expected.empty() && got.empty()) {
            out += "        (both empty, yet they differ)\n";
        }
    } else {
        out += "        expected  " + visible(found.expected) + "\n";
        out += "        got       " + visible(found.got) + "\n";
    }
    return out;
}

// A YAML double-quoted scalar, valid UTF-8 whatever the bytes.
std::string yaml_quoted(const std::string& text) { return "\"" + escaped(text, '"') + "\""; }

// As the report shows a field of a difference: datagrams in hex, the rest as text.
std::string field_shown(const difference& found, const std::string& field)
{
    return found.shown == difference::kind::bytes ? hex(field) : field;
}

// The sandbox's first process, as a descriptor to execute: read by this process, so that the user
// the programs run as need not reach the folder it is installed in. Beside this program in a
// build, in the package's own folder once installed.
int first_process_image(std::string& why)
{
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed).parent_path();
    std::string path;
    for (const auto& candidate : {self / "../libexec/udp-pairs/udp-pairs-first-process",
                                  self / "udp-pairs-first-process"}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        why = "udp-pairs-first-process, which starts each program in its sandbox, is neither in " +
              (self / "../libexec/udp-pairs").lexically_normal().string() + " nor beside " +
              self.string() + ": reinstall udp-pairs";
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    const int fd = memfd_create("udp-pairs-first-process", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || image.empty() ||
        write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size()) ||
        fchmod(fd, 0555) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        why = "a copy in memory of " + path + ": " + std::strerror(errno);
        return -1;
    }
    return fd;
}

// As root, the programs run as uid and gid 65534, who must reach each one: the first that it
// cannot run, with why; "" where it can run them all.
std::string unreachable_by_nobody()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::string("pipe2: ") + std::strerror(errno);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string why;
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            why = std::string("becoming uid 65534: ") + std::strerror(errno);
        }
        for (const auto& [name, path] : programs_under_test()) {
            // One that nobody may execute is not this check's: its cases say so.
            struct stat about {};
            const bool reached = stat(path.c_str(), &about) == 0;
            if (why.empty() &&
                (!reached || ((about.st_mode & 0111) != 0 && access(path.c_str(), X_OK) != 0))) {
                why = path + ": " + std::strerror(errno);
            }
        }
        ssize_t written = write(ends[1], why.data(), why.size());
        _exit(written == static_cast<ssize_t>(why.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string why;
    char buffer[512];
    ssize_t n = 0;
    while (child > 0 && (n = read(ends[0], buffer, sizeof buffer)) > 0) {
        why.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    if (child < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    waitpid(child, nullptr, 0);
    return why;
}

// The folders the programs are in, as given and as they resolve, each once.
std::vector<std::string> folders_of_programs()
{
    std::set<std::string> folders;
    std::error_code failed;
    for (const auto& [name, path] : programs_under_test()) {
        const auto given = std::filesystem::absolute(path, failed).parent_path();
        const auto real = std::filesystem::canonical(path, failed).parent_path();
        for (const auto& folder : {given.lexically_normal(), real}) {
            if (!folder.empty() && std::filesystem::is_directory(folder, failed)) {
                folders.insert(folder.string());
            }
        }
    }
    return {folders.begin(), folders.end()};
}

} // namespace

int main(int argc, char** argv)
{
    level wanted = level::protocol;
    std::set<std::string> only;
    bool tap = false;
    std::string folder;
    // What was wrong with the command line, then the usage, status 2.
    auto refused = [](const std::string& why) {
        std::fprintf(stderr, "udp-pairs-check: %s\n%s", why.c_str(), usage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help") {
            std::fputs(usage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        }
        if ((word == "--level" || word == "--only") && i + 1 == argc) {
            return refused(std::string(word) + " needs a value");
        }
        if (word == "--level") {
            const std::string_view which = argv[++i];
            if (which != "protocol" && which != "sound") {
                return refused("--level is protocol or sound, not " + std::string(which));
            }
            wanted = which == "sound" ? level::sound : level::protocol;
        } else if (word == "--only") {
            const std::string name = argv[++i];
            if (std::find(six_programs.begin(), six_programs.end(), name) == six_programs.end()) {
                std::fprintf(stderr, "udp-pairs-check: no program named %s\n", name.c_str());
                return 2;
            }
            only.insert(name);
        } else if (word == "--tap") {
            tap = true;
        } else if (word.starts_with("-")) {
            return refused("no option " + std::string(word));
        } else if (!folder.empty()) {
            return refused("one folder only, not " + folder + " and " + std::string(word));
        } else {
            folder = word;
        }
    }
    locate(folder);
    std::erase_if(programs_under_test(), [&](const auto& found) {
        return !only.empty() && !only.contains(found.first); // not run, so not looked at
    });
    // What a user set around the checker must not change a verdict: each program gets this much
    // and no more. A UTF-8 locale, so that a runtime that asks for one (a JVM) prints the Chinese
    // lines as UTF-8; PATH, for a script's interpreter; HOME, which some runtimes want.
    start_programs_with({"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"});
    // However much a program prints, the report and the checker's memory stay small.
    keep_of_each_stream(std::size_t{64} * 1024);
    // No capability in the cases' namespaces: a program can neither leave them nor look into the
    // processes that judge it.
    start_programs_without_rights();
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "udp-pairs-check: %s: no such folder\n", folder.c_str());
        return 2;
    }
    // Beyond that, each program in a sandbox of its own: it sees the file system read-only, and
    // as root it is not root on the host either.
    sandbox box;
    box.bubblewrap = on_path("bwrap");
    if (box.bubblewrap.empty()) {
        std::fputs("udp-pairs-check: bwrap not found on PATH: each program under test runs in a "
                   "sandbox of bubblewrap's: install it (apt-get install bubblewrap)\n",
                   stderr);
        return 2;
    }
    std::string missing;
    box.first_process = first_process_image(missing);
    if (box.first_process < 0) {
        std::fprintf(stderr, "udp-pairs-check: %s\n", missing.c_str());
        return 2;
    }
    box.folders = folders_of_programs();
    box.as_nobody = can_become_nobody();
    if (box.as_nobody) {
        if (const std::string why = unreachable_by_nobody(); !why.empty()) {
            std::fprintf(stderr,
                         "udp-pairs-check: as root, it runs each program as uid and gid "
                         "65534 (nobody), who cannot run %s: let all users read and enter the "
                         "folder and the folders above it (chmod a+rX), or copy it where they "
                         "may, or run udp-pairs-check as a plain user\n",
                         why.c_str());
            return 2;
        }
    }
    start_programs_in_sandboxes(box);
    const std::string why = why_cases_cannot_run();
    if (!why.empty()) {
        std::fprintf(stderr, "udp-pairs-check: %s\n", why.c_str());
        return 2;
    }

    // The rows of each program together, in the order of `six_programs`, protocol rows first.
    std::vector<std::size_t> chosen;
    const auto& table = check_cases();
    for (const char* name : six_programs) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].program == std::string_view(name) &&
                (table[i].at == level::protocol || wanted == level::sound) &&
                (only.empty() || only.contains(name))) {
                chosen.push_back(i);
            }
        }
    }
    const auto outcomes = run_cases(chosen, jobs_here());

    const bool colour = !tap && isatty(STDOUT_FILENO) == 1;
    const char* good = colour ? "\033[32mok\033[0m  " : "ok  ";
    const char* bad = colour ? "\033[31mFAIL\033[0m" : "FAIL";
    std::map<level, std::pair<int, int>> totals; // as expected, run
    if (tap) {
        std::printf("TAP version 14\n1..%zu\n", chosen.size());
    }
    std::string program;
    std::pair<int, int> of_program{};
    auto close_program = [&] {
        if (!program.empty() && !tap) {
            std::printf("  %s: %d of %d as expected\n", program.c_str(), of_program.first,
                        of_program.second);
        }
    };
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        const check_case& each = table[chosen[n]];
        const case_outcome& outcome = outcomes[n];
        const bool ok = outcome.is == case_outcome::kind::ok;
        const char* at = each.at == level::protocol ? "protocol" : "sound";
        auto& total = totals[each.at];
        total.second += 1;
        total.first += ok ? 1 : 0;
        // What went wrong, where it is not a difference in what came out.
        std::string message;
        switch (outcome.is) {
        case case_outcome::kind::ok:
        case case_outcome::kind::differs:
            break;
        case case_outcome::kind::timed_out:
            message = "timed out after " + std::to_string(each.bound) + " s";
            break;
        case case_outcome::kind::not_found:
            message = "not found";
            break;
        case case_outcome::kind::broken:
            message = "the case could not run: " + outcome.first.what + ": " + outcome.first.got;
            break;
        }
        if (tap) {
            std::printf("%s %zu - %s: %s (%s)\n", ok ? "ok" : "not ok", n + 1, each.program,
                        each.name, at);
            if (!ok) {
                std::printf("  ---\n");
                if (outcome.is == case_outcome::kind::differs) {
                    std::printf(
                        "  what: %s\n  expected: %s\n  got: %s\n",
                        yaml_quoted(outcome.first.what).c_str(),
                        yaml_quoted(field_shown(outcome.first, outcome.first.expected)).c_str(),
                        yaml_quoted(field_shown(outcome.first, outcome.first.got)).c_str());
                } else {
                    std::printf("  message: %s\n", yaml_quoted(message).c_str());
                }
                if (each.at == level::sound) {
                    std::printf("  why: %s\n", yaml_quoted(each.reason).c_str());
                }
                std::printf("  ...\n");
            }
            continue;
        }
        if (program != each.program) {
            close_program();
            program = each.program;
            of_program = {};
            const auto found = programs_under_test().find(program);
            std::printf("%s (%s)\n", program.c_str(),
                        found != programs_under_test().end() ? found->second.c_str() : "not found");
        }
        of_program.second += 1;
        of_program.first += ok ? 1 : 0;
        std::printf("  %s  %s%s\n", ok ? good : bad, each.at == level::sound ? "[sound] " : "",
                    each.name);
        if (!ok) {
            const std::string detail = outcome.is == case_outcome::kind::differs
                                           ? shown(outcome.first)
                                           : "      " + message + "\n";
            std::fputs(detail.c_str(), stdout);
            if (each.at == level::sound) {
                std::printf("      without it: %s\n", each.reason);
            }
        }
    }
    close_program();
    // A case that could not run gave no verdict at all, whatever the others say.
    const bool any_broken =
        std::any_of(outcomes.begin(), outcomes.end(), [](const case_outcome& outcome) {
            return outcome.is == case_outcome::kind::broken;
        });
    bool all = true;
    for (const auto& [at, total] : totals) {
        all = all && total.first == total.second;
        std::printf("%s%s: %d of %d as expected\n", tap ? "# " : "",
                    at == level::protocol ? "protocol" : "sound", total.first, total.second);
    }
    // The report is the result: one that did not reach standard output is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::perror("udp-pairs-check: write");
        return 2;
    }
    return any_broken ? 2 : all ? 0 : 1;
}
