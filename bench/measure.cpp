#include "bench/measure.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/udp_table.hpp"
#include "common/endpoints.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

int cpu_count() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

bool set_affinity(const cpu_set_t& set) { return sched_setaffinity(0, sizeof set, &set) == 0; }

// Back on every processor.
void unpin()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < cpu_count(); ++cpu) {
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    if (!set_affinity(set)) {
        die("sched_setaffinity back to every processor");
    }
}

// Starts `path` with stdout on `out` (a file path), or on the open `out_fd` instead when that is
// not -1, and stderr on /dev/null.
pid_t spawn(const std::string& path, const char* out, int out_fd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ); error != 0) {
        errno = error;
        die("posix_spawn " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits until the server holds UDP port 8000.
void wait_until_bound(const std::string& path)
{
    for (auto deadline = clock_type::now() + 5s; !port_bound(service_port);
         std::this_thread::sleep_for(1ms)) {
        if (clock_type::now() > deadline) {
            die("server did not bind: " + path);
        }
    }
}

// The reader of the server that start_server_to_reader started.
std::thread reader;
log_read taken;

void read_log(int fd)
{
    // Away from the server and the senders where there is room; where it cannot be pinned, it
    // runs where the scheduler puts it (only the main thread may end the benchmark).
    pin_to(cpu_count() - 1);
    std::vector<char> buffer(std::size_t{64} * 1024);
    taken = log_read{};
    char last = '\n';
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // journald splits what it reads into lines; counting them is that work's least part.
        for (const char* at = buffer.data(); at < buffer.data() + n; ++at) {
            taken.lines += *at == '\n';
        }
        last = buffer[static_cast<std::size_t>(n) - 1];
    }
    taken.whole = last == '\n';
    close(fd);
}

} // namespace

void die(const std::string& what)
{
    std::fprintf(stderr, "udp_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

bool pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu % cpu_count()), &set);
    return set_affinity(set);
}

pid_t start_server(const std::string& path, const std::string& log)
{
    if (!pin_to(server_cpu)) { // inherited by the server
        die("sched_setaffinity for the server");
    }
    pid_t pid = spawn(path, log.c_str());
    unpin();
    wait_until_bound(path);
    return pid;
}

pid_t start_server_to_reader(const std::string& path)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
        die("socketpair for the server's log");
    }
    // The reader only reads, as journald does with a stdout stream.
    if (shutdown(ends[0], SHUT_WR) < 0) {
        die("shutdown of the log reader's end");
    }
    if (!pin_to(server_cpu)) {
        die("sched_setaffinity for the server");
    }
    pid_t pid = spawn(path, "/dev/null", ends[1]);
    unpin();
    close(ends[1]);
    reader = std::thread(read_log, ends[0]);
    wait_until_bound(path);
    return pid;
}

log_read log_read_to_end()
{
    reader.join();
    return taken;
}

double stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

double time_once(const std::string& path)
{
    auto start = clock_type::now();
    pid_t pid = spawn(path, "/dev/null");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("run of " + path + " failed");
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// The rusage of a reaped child also counts what the process held before its exec (here, a copy
// of this benchmark), so the child is stopped at its exit instead, while its own memory map still
// stands, and its VmHWM read.
long peak_memory_once(const std::string& path)
{
    pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0); // stopped after the exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    waitpid(pid, &status, 0); // stopped at its exit
    long kib = -1;
    std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(proc, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            kib = std::stol(line.substr(6));
        }
    }
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    waitpid(pid, &status, 0);
    if (kib < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("memory run of " + path + " failed");
    }
    return kib;
}
