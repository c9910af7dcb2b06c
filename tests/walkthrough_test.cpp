// docs/walkthrough.md shows each program's system calls and the datagrams on the wire. This test
// runs the walkthrough's programs afresh, under strace and a packet socket of its own, in the
// test's network, normalises what varies from run to run by the rules that the document states,
// and compares the result with the document's blocks: the walkthrough cannot drift from the code.
//
// The document marks a block with a comment the reader does not see, "<!-- trace: NAME -->",
// "<!-- capture: NAME -->" or "<!-- diagram: PAIR -->", before a fenced block. In a trace block
// every call follows its note, a line that begins with "#"; in a capture block each line is the
// field's bytes in hex ("??" where they vary), two blanks, and the field's label. A diagram block
// is the Mermaid sequence diagram that tests/walkthrough draws from the pair's two fresh traces and
// its datagrams.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/hex.hpp"
#include "check/harness/process.hpp"
#include "check/harness/scratch_folder.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/walkthrough/sequence_diagram.hpp"

namespace {

using namespace std::chrono_literals;

// ---- The document ----

// The fenced block after each marker, by the marker's kind and name ("trace: phrase_server").
std::map<std::string, std::vector<std::string>> document_blocks()
{
    std::ifstream in(SOURCE_DIR "/docs/walkthrough.md");
    std::map<std::string, std::vector<std::string>> blocks;
    std::string line;
    std::string name;
    bool inside = false;
    while (std::getline(in, line)) {
        if (inside) {
            if (line == "```") {
                inside = false;
                name.clear();
            } else {
                blocks[name].push_back(line);
            }
        } else if (line.starts_with("<!-- ") && line.ends_with(" -->")) {
            name = line.substr(5, line.size() - 9);
        } else if (!name.empty() && line.starts_with("```")) {
            inside = true;
            blocks[name];
        }
    }
    return blocks;
}

// ---- What the C library does on the program's behalf ----

// The calls that glibc makes of its own accord for stdio, malloc, perror and raise, in every form
// that its releases give them (Debian 12's glibc 2.36 and 13's 2.41 differ, and unstable's more):
// a buffer's fstat, the heap's brk and the random key of its checks, perror's copy of standard
// error, raise's IDs, the seek back over unread input at exit. The document shows them under
// "libc" notes as one release makes them; they are not compared, since they depend on the C
// library, not on the program. `library_fds`: the descriptors perror's copies took so far.
bool is_library_call(const std::string& call, std::vector<std::string>& library_fds)
{
    static const std::regex plain(R"(^((new)?fstat(at)?|statx)\(\d+, .*|^getrandom\(.*|)"
                                  R"(^(brk|mmap|munmap|mremap)\(.*|^(gettid|getpid)\(\) = <pid>$|)"
                                  R"(^lseek\(0, -1, SEEK_CUR\) = .*)");
    static const std::regex copy(R"(^dup\(2\) = (\d+)$)");
    static const std::regex on_copy(R"(^(fcntl\((\d+), F_GETFL\)|close\((\d+)\)) = .*)");
    std::smatch found;
    if (std::regex_match(call, found, copy)) {
        library_fds.push_back(found[1].str());
        return true;
    }
    if (std::regex_match(call, found, on_copy)) {
        const std::string fd = found[2].matched ? found[2].str() : found[3].str();
        return std::find(library_fds.begin(), library_fds.end(), fd) != library_fds.end();
    }
    return std::regex_match(call, plain);
}

// A trace block's calls of the program's own (those after a core, added or kernel note), without
// their notes. A call that follows no note is a failure, and so is one under a libc note that the
// table above does not take for the C library's: no call of the program's may hide there.
std::string calls_of(const std::string& name, const std::vector<std::string>& block)
{
    std::string calls;
    std::optional<std::string> note;
    std::vector<std::string> library_fds;
    for (const std::string& line : block) {
        if (line.starts_with("#")) {
            note = line;
            continue;
        }
        EXPECT_TRUE(note) << name << ": a call without its note: " << line;
        if (note && note->starts_with("# libc: ")) {
            EXPECT_TRUE(is_library_call(line, library_fds))
                << name << ": under a libc note, a call that is not the C library's: " << line;
        } else {
            calls += line + "\n";
        }
        note.reset();
    }
    return calls;
}

// A fresh trace's calls without the C library's own.
std::string program_calls(const std::string& trace)
{
    std::istringstream lines(trace);
    std::string line;
    std::string calls;
    std::vector<std::string> library_fds;
    while (std::getline(lines, line)) {
        if (!is_library_call(line, library_fds)) {
            calls += line + "\n";
        }
    }
    return calls;
}

// A capture block's hex column.
std::string hex_of(const std::vector<std::string>& block)
{
    std::string hex;
    for (const std::string& line : block) {
        hex += line.substr(0, line.find("  ")) + "\n";
    }
    return hex;
}

// ---- Normalising a trace ----

// strace shows bytes that are not printable ASCII as octal escapes; a run of them that is UTF-8
// text is shown as that text. Other escapes stay as strace wrote them.
std::string utf8_shown(const std::string& line)
{
    std::string out;
    std::string run;     // the bytes of a run of escapes of 0x80 and above
    std::string escapes; // the same run as strace wrote it
    auto flush = [&] {
        // Valid UTF-8 as a whole, or left as it was.
        std::size_t at = 0;
        bool valid = !run.empty();
        while (valid && at < run.size()) {
            auto lead = static_cast<unsigned char>(run[at]);
            std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            valid = length > 0 && at + length <= run.size();
            for (std::size_t i = 1; valid && i < length; ++i) {
                valid = (static_cast<unsigned char>(run[at + i]) & 0xC0) == 0x80;
            }
            at += length;
        }
        out += valid ? run : escapes;
        run.clear();
        escapes.clear();
    };
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7') {
            std::size_t end = i + 1;
            unsigned value = 0;
            while (end < line.size() && end < i + 4 && line[end] >= '0' && line[end] <= '7') {
                value = value * 8 + static_cast<unsigned>(line[end] - '0');
                ++end;
            }
            if (value >= 0x80) {
                run += static_cast<char>(value);
                escapes += line.substr(i, end - i);
                i = end;
                continue;
            }
            flush();
            out += line.substr(i, end - i);
            i = end;
            continue;
        }
        flush();
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line.substr(i, 2);
            i += 2;
        } else {
            out += line[i++];
        }
    }
    flush();
    return out;
}

// The rules that the document states, in its order.
std::string normalised(const std::string& trace)
{
    std::istringstream lines(trace);
    std::string line;
    std::string out;
    bool own = false;
    static const std::regex alignment(R"( {2,}= )");
    static const std::regex pointer(R"(0x[0-9a-f]{5,})");
    static const std::regex random_bytes(R"(getrandom\("[^"]*")");
    static const std::regex port(R"(htons\((?!8000\))\d+\))");
    static const std::regex text_port(R"(127\.0\.0\.1:(?!8000\b)\d+)");
    static const std::regex pid(R"(si_pid=\d+|(gettid|getpid)\(\) = \d+|tgkill\(\d+, \d+)");
    while (std::getline(lines, line)) {
        // 1. What the loader and the C library do before the program's first call of its own.
        own = own || line.starts_with("fcntl(0, F_GETFD)");
        if (!own) {
            continue;
        }
        line = std::regex_replace(line, alignment, " = ");
        line = std::regex_replace(line, pointer, "<addr>");
        line = std::regex_replace(line, random_bytes, "getrandom(\"<random>\"");
        line = std::regex_replace(line, port, "htons(<port>)");
        line = std::regex_replace(line, text_port, "127.0.0.1:<port>");
        std::string with_pids;
        std::smatch found;
        while (std::regex_search(line, found, pid)) {
            std::string what = found.str();
            with_pids += found.prefix().str();
            with_pids += what.starts_with("si_pid") ? "si_pid=<pid>"
                         : what.starts_with("tgkill")
                             ? "tgkill(<pid>, <pid>"
                             : what.substr(0, what.find('=') + 1) + " <pid>";
            line = found.suffix().str();
        }
        out += utf8_shown(with_pids + line) + "\n";
    }
    return out;
}

// ---- Running programs under strace ----

std::string strace_path()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Why this process may not trace its own child, as strace does, or "" where it may: a container
// whose seccomp profile refuses ptrace, or Yama's ptrace_scope 3.
std::string ptrace_refusal()
{
    pid_t child = fork();
    if (child < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::string why;
    if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) < 0) {
        why = std::string("ptrace(PTRACE_SEIZE): ") + std::strerror(errno);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return why;
}

// A program under strace, and the program itself once strace has started it.
class traced {
public:
    traced(const std::string& folder, const std::string& name, const char* program,
           std::vector<std::string> options = {}, bool stdin_pipe = false)
        : trace_file_(folder + "/" + name + ".trace")
    {
        std::vector<std::string> words{"-o", trace_file_, "-s", "4096"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(::program(program));
        strace_ = std::make_unique<test_program>(launch{.path = strace_path(),
                                                        .arguments = words,
                                                        .out = output_to::pipe,
                                                        .stdin_pipe = stdin_pipe},
                                                 this_build());
        // strace's one child, the program, once it runs the program's own code.
        const std::string children = "/proc/" + std::to_string(strace_->pid()) + "/task/" +
                                     std::to_string(strace_->pid()) + "/children";
        for (int i = 0; i < 5000 && pid_ <= 0; ++i) {
            std::ifstream list(children);
            pid_t child = 0;
            if (list >> child) {
                std::ifstream exe_name("/proc/" + std::to_string(child) + "/comm");
                std::string comm;
                if (exe_name >> comm && std::string(program).starts_with(comm)) {
                    pid_ = child;
                    break;
                }
            }
            // A one-shot program may have run and ended, and strace with it, between two looks:
            // its trace is all there is to see of it, and the test needs no PID of it.
            if (strace_->wait(0ms)) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GT(pid_, 0) << program << " did not start under strace: " << strace_->error_output();
    }

    // Where the program ended before it was seen, -1: for a program that ends by itself.
    pid_t pid() const { return pid_; }
    process& strace() { return *strace_; }

    // Waits until the program sleeps in the system call `number` whose argument `index` (from 1)
    // is `value`: blocked there, every call before it made.
    bool blocked_in(long number, int index, unsigned long value) const
    {
        const std::string base = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 5000; ++i) {
            std::ifstream stat(base + "/stat");
            std::string stat_line;
            std::getline(stat, stat_line);
            const auto close = stat_line.rfind(')');
            const char state = close != std::string::npos && close + 2 < stat_line.size()
                                   ? stat_line[close + 2]
                                   : '?';
            std::ifstream syscall_file(base + "/syscall");
            std::vector<std::string> fields;
            std::string field;
            while (syscall_file >> field) {
                fields.push_back(field);
            }
            if (state == 'S' && fields.size() > static_cast<std::size_t>(index) &&
                fields[0] == std::to_string(number) &&
                std::stoul(fields[static_cast<std::size_t>(index)], nullptr, 16) == value) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Once the program has ended: its trace, as strace wrote it. What strace and the program
    // wrote on standard error must be `errors`: the program's failure report, nothing of strace's.
    std::string trace(const std::string& errors = "")
    {
        auto status = strace_->wait(10s);
        EXPECT_TRUE(status) << "still running under strace";
        EXPECT_EQ(strace_->error_output(), errors) << "on standard error";
        std::ifstream in(trace_file_);
        std::stringstream whole;
        whole << in.rdbuf();
        return whole.str();
    }

private:
    std::string trace_file_;
    std::unique_ptr<process> strace_;
    pid_t pid_ = -1;
};

// ---- Capturing datagrams ----

// Every IPv4 packet on one link, from the network layer up (a packet socket of the test's own).
class capture {
public:
    explicit capture(const char* device)
    {
        // ETH_P_ALL: a socket for one protocol sees only what arrives, not what leaves.
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        EXPECT_GE(fd_, 0) << "packet socket: " << std::strerror(errno);
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = static_cast<int>(if_nametoindex(device));
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link), 0)
            << "bind to " << device << ": " << std::strerror(errno);
    }
    ~capture() { close(fd_); }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;

    // The UDP datagrams to or from port 8000, each once (the loopback shows each packet as it
    // leaves and again as it arrives: only the arrival is kept).
    std::vector<std::string> datagrams()
    {
        std::vector<std::string> found;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                return found;
            }
            std::string packet(65536, '\0');
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, packet.data(), packet.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 28 || from.sll_protocol != htons(ETH_P_IP) ||
                (from.sll_pkttype == PACKET_OUTGOING && from.sll_ifindex == 1)) {
                continue;
            }
            packet.resize(static_cast<std::size_t>(n));
            auto byte = [&](std::size_t at) {
                return static_cast<std::size_t>(static_cast<unsigned char>(packet[at]));
            };
            const std::size_t header = (byte(0) & 0x0FU) * 4U;
            const std::size_t source = byte(header) << 8U | byte(header + 1);
            const std::size_t destination = byte(header + 2) << 8U | byte(header + 3);
            if (byte(9) == IPPROTO_UDP && (source == 8000 || destination == 8000)) {
                found.push_back(packet);
            }
        }
    }

private:
    int fd_ = -1;
};

// The datagram's fields in hex, one a line, as the document lists them; "??" for the bytes that
// vary from run to run: the identification and the checksums, and a port the system picked.
std::string fields_of(const std::string& packet)
{
    auto hex = [&](std::size_t at, std::size_t count, bool varies) {
        std::string text;
        char two[3];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(packet[at + i]));
            text += (i > 0 ? " " : "") + std::string(varies ? "??" : two);
        }
        return text + "\n";
    };
    auto port_varies = [&](std::size_t at) {
        return (static_cast<unsigned char>(packet[at]) << 8U |
                static_cast<unsigned char>(packet[at + 1])) != 8000;
    };
    return hex(0, 1, false) + hex(1, 1, false) + hex(2, 2, false) + hex(4, 2, true) +
           hex(6, 2, false) + hex(8, 1, false) + hex(9, 1, false) + hex(10, 2, true) +
           hex(12, 4, false) + hex(16, 4, false) + hex(20, 2, port_varies(20)) +
           hex(22, 2, port_varies(22)) + hex(24, 2, false) + hex(26, 2, true) +
           hex(28, packet.size() - 28, false);
}

// ---- The walkthrough's runs ----

class Walkthrough : public network_test {
protected:
    void SetUp() override
    {
        network_test::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // x86-64's calls and byte order are the document's: another machine makes other calls
        // (no sa_restorer, other system call numbers) and sends other bytes.
#if !defined(__x86_64__)
        GTEST_SKIP() << "the walkthrough shows x86-64's system calls";
#endif
        ASSERT_FALSE(strace_path().empty())
            << "strace is missing: the walkthrough's traces are taken with it (apt-get install "
               "strace)";
        if (auto refused = ptrace_refusal(); !refused.empty()) {
            GTEST_SKIP() << "strace cannot trace a program here (" << refused
                         << "): the walkthrough's traces need ptrace, which this machine refuses";
        }
        folder_ = make_scratch_folder("walkthrough");
        ASSERT_FALSE(folder_.empty()) << "mkdtemp: " << std::strerror(errno);
        blocks_ = document_blocks();
    }

    void TearDown() override
    {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // Where UDP_PAIRS_WALKTHROUGH_OUT names a folder, each fresh block goes there too, as
    // NAME.txt: what to put in the document after a change to a program's calls.
    static void keep(const std::string& name, const std::string& fresh)
    {
        const char* out = std::getenv("UDP_PAIRS_WALKTHROUGH_OUT");
        if (out != nullptr && *out != '\0') {
            std::ofstream(std::string(out) + "/" + name + ".txt") << fresh;
        }
    }

    void expect_trace(const std::string& name, const std::string& fresh)
    {
        keep(name, normalised(fresh));
        auto block = blocks_.find("trace: " + name);
        ASSERT_NE(block, blocks_.end()) << "docs/walkthrough.md has no trace of " << name;
        EXPECT_EQ(calls_of(name, block->second), program_calls(normalised(fresh)))
            << "the program's own calls in the trace of " << name
            << " differ from docs/walkthrough.md (its core, added and kernel lines; the C "
               "library's calls are left out of both). A line that is neither the document's "
               "nor the C library's by the test's table is a call of the program's, or one that "
               "another C library makes on its own: then it belongs in that table";
    }

    void expect_capture(const std::string& name, const std::string& packet)
    {
        keep(name, fields_of(packet));
        auto block = blocks_.find("capture: " + name);
        ASSERT_NE(block, blocks_.end()) << "docs/walkthrough.md has no capture of " << name;
        EXPECT_EQ(hex_of(block->second), fields_of(packet))
            << "the datagram " << name << " differs from docs/walkthrough.md";
    }

    // The pair's picture, drawn from the fresh traces and datagrams, against the document's.
    void expect_diagram(const std::string& pair, const diagram_party& left,
                        const diagram_party& right, const std::string& wire,
                        const std::vector<std::string>& packets)
    {
        const std::string fresh = sequence_diagram(left, right, wire, packets);
        keep(pair + "_diagram", fresh);
        auto block = blocks_.find("diagram: " + pair);
        ASSERT_NE(block, blocks_.end()) << "docs/walkthrough.md has no diagram of " << pair;
        std::istringstream lines(fresh);
        std::string line;
        std::size_t at = 0;
        for (; std::getline(lines, line); ++at) {
            ASSERT_LT(at, block->second.size())
                << "the diagram of " << pair << " in docs/walkthrough.md ends before: " << line;
            ASSERT_EQ(block->second[at], line)
                << "the diagram of " << pair << " differs from what the programs did, at line "
                << at + 1 << " of its block";
        }
        EXPECT_EQ(at, block->second.size())
            << "the diagram of " << pair << " in docs/walkthrough.md goes on past what the "
            << "programs did: " << (at < block->second.size() ? block->second[at] : "");
    }

    // Once the client has ended: stops the server as soon as it waits for its next request, and
    // compares both traces, and the first request and reply on `wire`, with the document's
    // PAIR_server, PAIR_client, PAIR_request and PAIR_reply.
    void expect_pair(const std::string& pair, traced& server, const std::string& client_trace,
                     capture& wire)
    {
        ASSERT_TRUE(server.blocked_in(SYS_recvmsg, 3, 0)) << "the server does not wait again";
        kill(server.pid(), SIGTERM);
        const std::string server_trace = server.trace();
        expect_trace(pair + "_server", server_trace);
        expect_trace(pair + "_client", client_trace);
        auto datagrams = wire.datagrams();
        ASSERT_GE(datagrams.size(), 2U) << "the first request and its reply were not seen";
        expect_capture(pair + "_request", datagrams[0]);
        expect_capture(pair + "_reply", datagrams[1]);
        expect_diagram(pair, {pair + "_client", "client socket", normalised(client_trace)},
                       {pair + "_server", "server socket", normalised(server_trace)}, "wire (lo)",
                       datagrams);
    }

    std::string folder_;
    std::map<std::string, std::vector<std::string>> blocks_;
};

TEST_F(Walkthrough, PhrasePair)
{
    capture wire("lo");
    traced server(folder_, "phrase_server", "phrase_server");
    ASSERT_TRUE(server.blocked_in(SYS_recvmsg, 3, 0)) << "the server does not wait";
    traced client(folder_, "phrase_client", "phrase_client", {}, true);
    // One number at a time, each once the server waits again: it then meets each request in its
    // blocking receive, as a server does whose client types.
    client.strace().write_input("2\n");
    ASSERT_TRUE(client.blocked_in(SYS_read, 1, 0)) << "the client does not prompt again";
    ASSERT_TRUE(server.blocked_in(SYS_recvmsg, 3, 0)) << "the server does not wait again";
    client.strace().write_input("4\n");
    expect_pair("phrase", server, client.trace(), wire);
}

TEST_F(Walkthrough, SquarePair)
{
    capture wire("lo");
    traced server(folder_, "square_server", "square_server");
    ASSERT_TRUE(server.blocked_in(SYS_recvmsg, 3, 0)) << "the server does not wait";
    traced client(folder_, "square_client", "square_client");
    expect_pair("square", server, client.trace(), wire);
}

// A route for the limited broadcast address, as a host on a network has: a veth link of the
// test's own, 10.7.0.1/24.
void add_broadcast_route()
{
    ASSERT_TRUE(ip(-1, "link add doc0 type veth peer name doc1"));
    ASSERT_TRUE(ip(-1, "link set doc1 up"));
    ASSERT_TRUE(ip(-1, "addr add 10.7.0.1/24 dev doc0"));
    ASSERT_TRUE(ip(-1, "link set doc0 up"));
    ASSERT_TRUE(ip(-1, "route add default dev doc0"));
    // A veth passes frames only once the kernel has seen its carrier, in the background: until
    // then the link drops what is sent, before a packet socket could see it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "doc0", sizeof request.ifr_name - 1);
    bool running = false;
    for (int i = 0; i < 5000 && !running; ++i) {
        running = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
        if (!running) {
            std::this_thread::sleep_for(1ms);
        }
    }
    close(fd);
    ASSERT_TRUE(running) << "doc0 did not come up within 5 s";
}

TEST_F(Walkthrough, BroadcastPair)
{
    ASSERT_NO_FATAL_FAILURE(add_broadcast_route());
    capture wire("doc0");
    traced receiver(folder_, "broadcast_receiver", "broadcast_receiver");
    ASSERT_TRUE(receiver.blocked_in(SYS_recvfrom, 4, 0)) << "the receiver does not wait";
    traced sender(folder_, "broadcast_sender", "broadcast_sender");
    const std::string sender_trace = sender.trace();
    const std::string receiver_trace = receiver.trace();
    expect_trace("broadcast_sender", sender_trace);
    expect_trace("broadcast_receiver", receiver_trace);
    auto datagrams = wire.datagrams();
    ASSERT_GE(datagrams.size(), 1U) << "the announcement was not seen on the link";
    expect_capture("announcement", datagrams[0]);
    expect_diagram("broadcast", {"broadcast_sender", "sender socket", normalised(sender_trace)},
                   {"broadcast_receiver", "receiver socket", normalised(receiver_trace)},
                   "wire (doc0)", datagrams);
}

TEST_F(Walkthrough, SecondServer)
{
    test_program first(launch{.path = program("phrase_server"), .out = output_to::pipe},
                       this_build());
    ASSERT_TRUE(wait_until_port_bound(first.pid()));
    traced second(folder_, "second_server", "phrase_server");
    expect_trace("second_server", second.trace("bind: Address already in use\n"));
}

TEST_F(Walkthrough, ClientWithNoServer)
{
    traced client(folder_, "no_server", "square_client");
    ASSERT_TRUE(client.blocked_in(SYS_recvfrom, 4, 0)) << "the client does not wait";
    kill(client.pid(), SIGINT); // Ctrl-C
    expect_trace("no_server", client.trace());
}

TEST_F(Walkthrough, BroadcastWithoutPermission)
{
    ASSERT_NO_FATAL_FAILURE(add_broadcast_route());
    // strace makes the option's call fail before the kernel sees it, so it is never set.
    traced sender(folder_, "no_broadcast_option", "broadcast_sender",
                  {"-e", "inject=setsockopt:error=EPERM"});
    expect_trace("no_broadcast_option", sender.trace("sendto error: Permission denied\n"));
}

// The rules blank what varies and nothing else: another address, port 8000 and the calls before
// the program's first stay as they are, so that a program that logs or sends to the wrong address
// or port still differs from the document.
TEST(WalkthroughRules, BlankOnlyWhatVaries)
{
    const std::string trace =
        "execve(\"/bin/x\", [\"x\"], 0x7ffc0000 /* 1 var */) = 0\n"
        "fcntl(0, F_GETFD)   = 0\n"
        "write(1, \"127.0.0.1:40000 127.0.0.2:40000 127.0.0.1:8000\", 46) = 46\n"
        "sendto(3, \"\", 0, 0, {sin_port=htons(40000)}, 16) = 0\n"
        "sendto(3, \"\", 0, 0, {sin_port=htons(8000)}, 16) = 0\n"
        "brk(0x55d0c0de0000) = 0x55d0c0de0000\n"
        "tgkill(1234, 1234, SIGTERM) = 0\n";
    EXPECT_EQ(normalised(trace),
              "fcntl(0, F_GETFD) = 0\n"
              "write(1, \"127.0.0.1:<port> 127.0.0.2:40000 127.0.0.1:8000\", 46) = 46\n"
              "sendto(3, \"\", 0, 0, {sin_port=htons(<port>)}, 16) = 0\n"
              "sendto(3, \"\", 0, 0, {sin_port=htons(8000)}, 16) = 0\n"
              "brk(<addr>) = <addr>\n"
              "tgkill(<pid>, <pid>, SIGTERM) = 0\n");
}

// What Mermaid reads as syntax in a label is written as its entity code; strace's "\n" breaks the
// line.
TEST(WalkthroughDiagram, EscapesWhatMermaidReads)
{
    EXPECT_EQ(mermaid_label(R"(a;b#c<port>"d"\ne\n)"), R"(a#59;b#35;c#lt;port#gt;"d"<br/>e)");
    // Every trailing line break goes, however many: each would draw an empty line.
    EXPECT_EQ(mermaid_label(R"(bye\n\n)"), "bye");
    EXPECT_EQ(mermaid_label(R"(a\n\nb)"), "a<br/><br/>b");
}

// A datagram as the capture gives it: an IPv4 header of 20 bytes, UDP's 8, then `payload`.
std::string packet_of(const char* from, int from_port, const char* to, int to_port,
                      const std::string& payload)
{
    std::string packet(28, '\0');
    packet[0] = 0x45;
    in_addr address{};
    inet_pton(AF_INET, from, &address);
    std::memcpy(&packet[12], &address, 4);
    inet_pton(AF_INET, to, &address);
    std::memcpy(&packet[16], &address, 4);
    packet[20] = static_cast<char>(from_port >> 8);
    packet[21] = static_cast<char>(from_port & 0xFF);
    packet[22] = static_cast<char>(to_port >> 8);
    packet[23] = static_cast<char>(to_port & 0xFF);
    return packet + payload;
}

// The order drawn: the server first, until it waits for a request; the client until it waits
// for the reply; the server's receive only after the request went out; a receive that a signal
// broke off after the client's end. Looks that find nothing, and calls of no drawn kind, are left
// out; a second socket's close is drawn, standard output's is not.
TEST(WalkthroughDiagram, DrawsTheExchangeInTheOrderItCanHappen)
{
    const std::string client =
        "fcntl(0, F_GETFD) = 0\n"
        "socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 3\n"
        "sendto(3, \"\\2\", 1, 0, {sa_family=AF_INET, sin_port=htons(8000), "
        "sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 1\n"
        "recvfrom(3, \"\", 128, 0, {sa_family=AF_INET, sin_port=htons(8000), "
        "sin_addr=inet_addr(\"127.0.0.1\")}, [16]) = 0\n"
        "close(3) = 0\n"
        "write(1, \"a;b\\n\", 4) = 4\n"
        "close(1) = 0\n"
        "+++ exited with 0 +++\n";
    const std::string server =
        "socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 3\n"
        "bind(3, {sa_family=AF_INET, sin_port=htons(8000), sin_addr=inet_addr(\"0.0.0.0\")}, 16) "
        "= 0\n"
        "recvmsg(3, {msg_namelen=16}, MSG_DONTWAIT) = -1 EAGAIN (Resource temporarily "
        "unavailable)\n"
        "recvfrom(3, \"\\2\", 4, 0, NULL, NULL) = 1\n"
        "sendto(3, \"\", 0, 0, {sa_family=AF_INET, sin_port=htons(<port>), "
        "sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
        "rt_sigaction(SIGTERM, NULL, NULL, 8) = 0\n"
        "recvfrom(3, 0x1, 4, 0, NULL, NULL) = ? ERESTARTSYS (To be restarted if SA_RESTART is "
        "set)\n"
        "+++ killed by SIGTERM +++\n";
    const std::vector<std::string> packets{
        packet_of("127.0.0.1", 40000, "127.0.0.1", 8000, "\2"),
        packet_of("127.0.0.1", 8000, "127.0.0.1", 40000, ""),
    };
    EXPECT_EQ(
        sequence_diagram({"c", "c socket", client}, {"s", "s socket", server}, "wire", packets),
        "sequenceDiagram\n"
        "    participant L as c\n"
        "    participant LS as c socket\n"
        "    participant W as wire\n"
        "    participant RS as s socket\n"
        "    participant R as s\n"
        "    R->>RS: socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 3\n"
        "    R->>RS: bind(3, 0.0.0.0:8000, 16) = 0\n"
        "    L->>LS: socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = 3\n"
        "    L->>LS: sendto(3, \"\\2\", 1, 0, 127.0.0.1:8000, 16) = 1\n"
        "    LS->>W: 127.0.0.1:#lt;port#gt; → 127.0.0.1:8000\n"
        "    W->>RS: 02\n"
        "    R->>RS: recvfrom(3, \"\\2\", 4, 0, NULL, NULL) = 1\n"
        "    R->>RS: sendto(3, \"\", 0, 0, 127.0.0.1:#lt;port#gt;, 16) = 0\n"
        "    RS->>W: 127.0.0.1:8000 → 127.0.0.1:#lt;port#gt;\n"
        "    W->>LS: (no bytes)\n"
        "    L->>LS: recvfrom(3, \"\", 128, 0, 127.0.0.1:8000, [16]) = 0\n"
        "    L->>LS: close(3) = 0\n"
        "    Note over L: prints: a#59;b\n"
        "    Note over L: exited with 0\n"
        "    R->>RS: recvfrom(3, 0x1, 4, 0, NULL, NULL) = ? ERESTARTSYS\n"
        "    Note over R: killed by SIGTERM\n");
}

// Every block of the document is one that a test above compares.
TEST(WalkthroughDocument, HasNoUncheckedBlock)
{
    const char* checked[] = {
        "trace: phrase_server",    "trace: phrase_client",    "trace: square_server",
        "trace: square_client",    "trace: broadcast_sender", "trace: broadcast_receiver",
        "trace: second_server",    "trace: no_server",        "trace: no_broadcast_option",
        "capture: phrase_request", "capture: phrase_reply",   "capture: square_request",
        "capture: square_reply",   "capture: announcement",   "diagram: phrase",
        "diagram: square",         "diagram: broadcast",
    };
    auto blocks = document_blocks();
    for (const auto& [name, lines] : blocks) {
        EXPECT_TRUE(std::find(std::begin(checked), std::end(checked), name) != std::end(checked))
            << "a block that no test compares: " << name;
        EXPECT_FALSE(lines.empty()) << name << " is empty";
    }
    EXPECT_EQ(blocks.size(), std::size(checked)) << "docs/walkthrough.md lacks some block";
}

} // namespace
