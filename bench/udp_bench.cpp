// Benchmark: the two servers against the least server that does the same kernel work, and the
// one-shot clients against the least programs that make the same socket calls, side by side in
// one run, alternating A B A B. Everything runs in a private network namespace made here; every
// loop is bounded in count and time.
//
// usage: udp_bench <folder of the programs> <folder of the floors> [--servers | --clients]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

#include "bench/load.hpp"
#include "bench/measure.hpp"
#include "tests/sandbox/private_network.hpp"
#include "tests/sandbox/scratch.hpp"

namespace {

constexpr int rounds = 15;
constexpr int client_runs = 500;
constexpr int memory_runs = 100;

// A route for the limited broadcast address: a veth pair inside this namespace, nothing beyond.
void add_broadcast_route()
{
    const char* commands =
        "ip link add bench0 type veth peer name bench1 && ip link set bench1 up && "
        "ip addr add 10.9.0.1/24 dev bench0 && ip link set bench0 up && "
        "ip route add default dev bench0";
    // NOLINTNEXTLINE(cert-env33-c): the benchmark's own fixed command, in its own namespace.
    if (std::system(commands) != 0) {
        die("setting up the veth route");
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `log`: the file the servers log to, or empty for a pipe drained as journald drains a unit's.
void bench_server(const std::string& server, const std::string& floor, int senders,
                  const std::string& log)
{
    std::string name = server.substr(server.rfind('/') + 1) + (log.empty() ? " as unit" : "");
    std::vector<double> ratios;
    std::vector<double> server_rates;
    std::vector<double> floor_rates;
    std::vector<double> server_p50;
    std::vector<double> server_p99;
    std::vector<double> floor_p50;
    std::vector<double> floor_p99;
    std::vector<double> server_cost;
    std::vector<double> floor_cost;
    long resent = 0;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up and is not counted
        load_result measured[2];
        double cpu_per_request[2];
        const std::string* order[2] = {&server, &floor};
        std::fprintf(stderr, "\r%-22s %d sender%s: round %2d of %d", name.c_str(), senders,
                     senders == 1 ? " " : "s", round + 2, rounds + 1);
        for (int which = 0; which < 2; ++which) {
            pid_t pid = log.empty() ? start_server_to_reader(*order[which])
                                    : start_server(*order[which], log);
            measured[which] = run_load(senders);
            double cpu_us = stop(pid);
            if (!measured[which].failure.empty()) {
                errno = 0;
                die("load on " + *order[which] + ": " + measured[which].failure);
            }
            if (log.empty()) {
                log_read read = log_read_to_end();
                // "bind success", then two lines for every request answered, and some for the
                // requests whose replies were lost and asked for again.
                if (which == 0 && (!read.whole || read.lines < 1 + 2 * measured[which].answered)) {
                    errno = 0;
                    die("the log of " + name +
                        " through its pipe is incomplete: " + std::to_string(read.lines) +
                        " lines for " + std::to_string(measured[which].answered) + " answers");
                }
            }
            cpu_per_request[which] = cpu_us / static_cast<double>(measured[which].answered);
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
    std::fprintf(stderr, "\r%60s\r", "");
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-22s %d sender%s  %7.0f req/s (p50 %5.1f us, p99 %5.1f us, %4.2f us cpu)   "
                "floor %7.0f req/s (p50 %5.1f us, p99 %5.1f us, %4.2f us cpu)   "
                "ratio %.3f (rounds %.3f to %.3f)%s\n",
                name.c_str(), senders, senders == 1 ? " " : "s", median(server_rates),
                median(server_p50), median(server_p99), median(server_cost), median(floor_rates),
                median(floor_p50), median(floor_p99), median(floor_cost), median(ratios), *low,
                *high, resent ? "  (some replies re-sent)" : "");
    std::fflush(stdout);
}

void bench_client(const std::string& program, const std::string& floor)
{
    std::vector<double> program_us;
    std::vector<double> floor_us;
    std::vector<double> program_kib;
    std::vector<double> floor_kib;
    std::string name = program.substr(program.rfind('/') + 1);
    for (int run = 0; run < client_runs; ++run) {
        if (run % 50 == 0) {
            std::fprintf(stderr, "\r%-17s run %3d of %d", name.c_str(), run + 1, client_runs);
        }
        program_us.push_back(time_once(program));
        floor_us.push_back(time_once(floor));
    }
    for (int run = 0; run < memory_runs; ++run) {
        program_kib.push_back(static_cast<double>(peak_memory_once(program)));
        floor_kib.push_back(static_cast<double>(peak_memory_once(floor)));
    }
    std::fprintf(stderr, "\r%60s\r", "");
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
    if (std::string why = enter_private_network(); !why.empty()) {
        errno = 0;
        die("the benchmark runs only in a private network namespace: " + why);
    }

    std::string folder = make_scratch_folder("udp_bench");
    if (folder.empty()) {
        die("mkdtemp");
    }
    std::string log = folder + "/server.log";

    utsname machine{};
    uname(&machine);
    std::printf("udp_bench: %ld cores online, Linux %s %s; servers log to a file; medians of %d "
                "rounds of up to %ld requests (%lld s at most each), A B A B; \"as unit\": logging "
                "to a pipe drained as journald drains it\n",
                sysconf(_SC_NPROCESSORS_ONLN), machine.release, machine.machine, rounds,
                requests_per_run, static_cast<long long>(run_time_limit.count()));
    std::fflush(stdout);

    if (part != "--clients") {
        for (int senders : {1, 8}) {
            for (const char* server : {"phrase_server", "square_server"}) {
                for (const std::string& to : {log, std::string()}) {
                    bench_server(programs + "/" + server, floors + "/floor_server", senders, to);
                }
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
    rmdir(folder.c_str());
    return 0;
}
