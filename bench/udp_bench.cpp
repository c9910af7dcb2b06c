// Benchmark: the two servers against the least server that does the same kernel work, and the
// one-shot clients against the least programs that make the same socket calls, side by side in
// one run, alternating A B A B. Everything runs in a private network namespace made here; every
// loop is bounded in count and time.
//
// usage: udp_bench <folder of the programs> <folder of the floors> [--servers | --clients]

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include "common/endpoints.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 15;
constexpr long requests_per_run = 100000;
constexpr auto run_time_limit = 4s;
constexpr auto resend_after = 20ms;
constexpr int client_runs = 500;
constexpr int memory_runs = 100;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "udp_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

bool write_file(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

void enter_private_network()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int flags = CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (unshare(flags) < 0) {
        die("unshare: the benchmark runs only in a private network namespace");
    }
    if (uid != 0) {
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        die("lo");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) < 0) {
        die("lo up");
    }
    close(fd);
}

// A route for the limited broadcast address: a veth pair inside this namespace, nothing beyond.
void add_broadcast_route()
{
    const char* commands =
        "ip link add bench0 type veth peer name bench1 && ip link set bench1 up && "
        "ip addr add 10.9.0.1/24 dev bench0 && ip link set bench0 up && "
        "ip route add default dev bench0";
    if (std::system(commands) != 0) {
        die("setting up the veth route");
    }
}

// Starts `path` with stdout on `out` (a file path), stderr on /dev/null.
pid_t spawn(const std::string& path, const char* out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// The server on one CPU and each sender on one of the others, so that runs differ less by where
// the scheduler happens to put them. Where there are too few CPUs, they share.
int cpu_count() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

void pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu % cpu_count()), &set);
    sched_setaffinity(0, sizeof set, &set);
}

void unpin()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < cpu_count(); ++cpu) {
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

constexpr int server_cpu = 1;

bool port_bound()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned port = 0;
        if (std::sscanf(line.c_str(), " %*d: %*x:%x", &port) == 1 && port == service_port) {
            return true;
        }
    }
    return false;
}

// Stops a server and returns the processor time it used, user and system, in microseconds.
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

pid_t start_server(const std::string& path, const std::string& log)
{
    pin_to(server_cpu); // inherited by the server
    pid_t pid = spawn(path, log.c_str());
    unpin();
    for (auto deadline = clock_type::now() + 5s; !port_bound(); std::this_thread::sleep_for(1ms)) {
        if (clock_type::now() > deadline) {
            die("server did not bind: " + path);
        }
    }
    return pid;
}

struct load_result {
    long answered = 0;
    double rate = 0;   // requests answered per second
    double p50_us = 0; // round trip
    double p99_us = 0;
    long resent = 0;
};

// `senders` threads, each with one request in flight; a lost reply is sent again.
load_result run_load(int senders)
{
    std::vector<std::vector<std::int64_t>> trips(static_cast<std::size_t>(senders));
    std::atomic<long> resent{0};
    std::atomic<long> answered{0};
    const long per_sender = requests_per_run / senders;
    auto start = clock_type::now();
    auto deadline = start + run_time_limit;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            pin_to(server_cpu + 1 + s);
            auto& mine = trips[static_cast<std::size_t>(s)];
            mine.reserve(static_cast<std::size_t>(per_sender));
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            const sockaddr_in server = loopback_server();
            timeval wait{0, std::chrono::microseconds(resend_after).count()};
            if (fd < 0 || connect(fd, as_sockaddr(&server), sizeof server) < 0 ||
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) < 0) {
                die("load socket");
            }
            char reply[64];
            for (long i = 0; i < per_sender && clock_type::now() < deadline; ++i) {
                std::int32_t number = static_cast<std::int32_t>(i % 6);
                auto sent = clock_type::now();
                for (;;) {
                    send(fd, &number, sizeof number, 0);
                    if (recv(fd, reply, sizeof reply, 0) >= 0) {
                        break;
                    }
                    resent.fetch_add(1, std::memory_order_relaxed);
                    if (clock_type::now() >= deadline) {
                        close(fd);
                        return;
                    }
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - sent)
                        .count());
            }
            answered.fetch_add(static_cast<long>(mine.size()), std::memory_order_relaxed);
            close(fd);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::vector<std::int64_t> all;
    for (auto& mine : trips) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    load_result result;
    result.answered = answered.load();
    result.rate = static_cast<double>(answered.load()) / seconds;
    result.resent = resent.load();
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        result.p50_us = static_cast<double>(all[all.size() / 2]) / 1000.0;
        result.p99_us = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void bench_server(const std::string& server, const std::string& floor, int senders,
                  const std::string& log)
{
    std::vector<double> ratios, server_rates, floor_rates, server_p50, server_p99, floor_p50,
        floor_p99, server_cost, floor_cost;
    long resent = 0;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up and is not counted
        load_result measured[2];
        double cpu_per_request[2];
        const std::string* order[2] = {&server, &floor};
        for (int which = 0; which < 2; ++which) {
            pid_t pid = start_server(*order[which], log);
            measured[which] = run_load(senders);
            cpu_per_request[which] = stop(pid) / static_cast<double>(measured[which].answered);
            resent += measured[which].resent;
        }
        if (round < 0) {
            continue;
        }
        ratios.push_back(measured[0].rate / measured[1].rate);
        server_rates.push_back(measured[0].rate);
        floor_rates.push_back(measured[1].rate);
        server_p50.push_back(measured[0].p50_us);
        server_p99.push_back(measured[0].p99_us);
        floor_p50.push_back(measured[1].p50_us);
        floor_p99.push_back(measured[1].p99_us);
        server_cost.push_back(cpu_per_request[0]);
        floor_cost.push_back(cpu_per_request[1]);
    }
    std::string name = server.substr(server.rfind('/') + 1);
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-14s %d sender%s  %7.0f req/s (p50 %5.1f us, p99 %5.1f us, %4.2f us cpu)   "
                "floor %7.0f req/s (p50 %5.1f us, p99 %5.1f us, %4.2f us cpu)   "
                "ratio %.3f (rounds %.3f to %.3f)%s\n",
                name.c_str(), senders, senders == 1 ? " " : "s", median(server_rates),
                median(server_p50), median(server_p99), median(server_cost), median(floor_rates),
                median(floor_p50), median(floor_p99), median(floor_cost), median(ratios), *low,
                *high, resent ? "  (some replies re-sent)" : "");
    std::fflush(stdout);
}

// Whole-process time, from spawn to reap.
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

// Peak resident memory of the program itself. The rusage of a reaped child also counts what the
// process held before its exec (here, a copy of this benchmark), so the child is stopped at its
// exit instead, while its own memory map still stands, and its VmHWM read.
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

void bench_client(const std::string& program, const std::string& floor)
{
    std::vector<double> program_us, floor_us, program_kib, floor_kib;
    for (int run = 0; run < client_runs; ++run) {
        program_us.push_back(time_once(program));
        floor_us.push_back(time_once(floor));
    }
    for (int run = 0; run < memory_runs; ++run) {
        program_kib.push_back(static_cast<double>(peak_memory_once(program)));
        floor_kib.push_back(static_cast<double>(peak_memory_once(floor)));
    }
    std::string name = program.substr(program.rfind('/') + 1);
    std::printf("%-17s %4d runs  %7.0f us, peak %5.0f KiB   floor %7.0f us, peak %5.0f KiB   "
                "time ratio %.3f, memory ratio %.3f\n",
                name.c_str(), client_runs, median(program_us), median(program_kib),
                median(floor_us), median(floor_kib), median(program_us) / median(floor_us),
                median(program_kib) / median(floor_kib));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string part = argc == 4 ? argv[3] : "";
    if (argc < 3 || argc > 4 || (argc == 4 && part != "--servers" && part != "--clients")) {
        std::fprintf(stderr, "usage: udp_bench <folder of the programs> <folder of the floors> "
                             "[--servers | --clients]\n");
        return 2;
    }
    std::string programs = argv[1];
    std::string floors = argv[2];
    enter_private_network();

    char folder[] = "/tmp/udp_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        die("mkdtemp");
    }
    std::string log = std::string(folder) + "/server.log";

    utsname machine{};
    uname(&machine);
    std::printf("udp_bench: %ld cores online, Linux %s %s; servers log to a file; medians of %d "
                "rounds of up to %ld requests (%lld s at most each), A B A B\n",
                sysconf(_SC_NPROCESSORS_ONLN), machine.release, machine.machine, rounds,
                requests_per_run, static_cast<long long>(run_time_limit.count()));
    std::fflush(stdout);

    if (part != "--clients") {
        for (int senders : {1, 8}) {
            for (const char* server : {"phrase_server", "square_server"}) {
                bench_server(programs + "/" + server, floors + "/floor_server", senders, log);
            }
        }
    }
    if (part != "--servers") {
        pid_t server = start_server(programs + "/square_server", log);
        bench_client(programs + "/square_client", floors + "/floor_client");
        stop(server);

        add_broadcast_route();
        bench_client(programs + "/broadcast_sender", floors + "/floor_broadcast");
    }

    unlink(log.c_str());
    rmdir(folder);
    return 0;
}
