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
#include "check/containment/private_network.hpp"
#include "check/harness/scratch_folder.hpp"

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

constexpr int sender_counts[] = {1, 8};
constexpr const char* server_names[] = {"phrase_server", "square_server"};
constexpr int server_rows = 2 * 2 * 2; // senders x servers x (file, as unit)
// In each round: server and floor for a file row, and the server to a file as well for a unit row.
constexpr int runs_per_round = 2 * 2 * (2 + 3);

void print_servers_header()
{
    // A run ends at its request count or its time limit, whichever comes first.
    const long most_minutes =
        (static_cast<long>(runs_per_round) * (rounds + 1) * run_time_limit.count() + 59) / 60;
    std::printf(
        "servers: %d rows, each a warm-up round and %d counted ones; at most %ld minutes\n"
        "  A B A B: each round runs the server, then its floor (the least server that does the\n"
        "    same socket work), up to %ld requests or %lld s each; a row shows medians of rounds\n"
        "  log file: to a file; log unit: as its systemd unit runs it, to an AF_UNIX stream\n"
        "    socket read 64 KiB at a time and split into lines, as journald reads a unit's\n"
        "  ratio: server over floor, median and range of the rounds; of file: a unit row's rate\n"
        "    over the same server's logging to a file, run third in each of its rounds (A B C)\n"
        "  re-sent: some reply did not come within 20 ms, and its request was sent again\n"
        "%-13s %-4s %3s %7s %7s %7s %7s %6s %-11s %7s\n",
        server_rows, rounds, most_minutes, requests_per_run,
        static_cast<long long>(run_time_limit.count()), "server", "log", "snd", "req/s", "p50 us",
        "p99 us", "cpu us", "ratio", "rounds", "of file");
    std::fflush(stdout);
}

// With its log in the file `file_log`, or `as_unit`: on the socket a unit's log goes to, each round
// then also running the server with its log in the file, for the rate of the one over the other
// within the same rounds.
void bench_server(const std::string& server, const std::string& floor, int senders,
                  const std::string& file_log, bool as_unit)
{
    const std::string program = server.substr(server.rfind('/') + 1);
    const char* log_kind = as_unit ? "unit" : "file";
    const std::string name = program + " log " + log_kind + ", " + std::to_string(senders) +
                             (senders == 1 ? " sender" : " senders");
    std::vector<double> ratios;
    std::vector<double> of_file;
    std::vector<double> server_rates;
    std::vector<double> floor_rates;
    std::vector<double> server_p50;
    std::vector<double> server_p99;
    std::vector<double> floor_p50;
    std::vector<double> floor_p99;
    std::vector<double> server_cost;
    std::vector<double> floor_cost;
    long resent = 0;
    const int runs = as_unit ? 3 : 2; // the server, its floor, and for a unit row the file's
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up and is not counted
        load_result measured[3];
        double cpu_per_request[3];
        if (round == 0) {
            std::fprintf(stderr, "\r%-34s warm-up        ", name.c_str());
        } else {
            std::fprintf(stderr, "\r%-34s round %2d of %d", name.c_str(), round, rounds);
        }
        for (int which = 0; which < runs; ++which) {
            const std::string& path = which == 1 ? floor : server;
            const bool to_socket = as_unit && which < 2;
            pid_t pid = to_socket ? start_server_to_reader(path) : start_server(path, file_log);
            measured[which] = run_load(senders);
            double cpu_us = stop(pid);
            if (!measured[which].failure.empty()) {
                errno = 0;
                die("load on " + path + ": " + measured[which].failure);
            }
            if (to_socket) {
                log_read read = log_read_to_end();
                // "bind success", then two lines for every request answered, and some for the
                // requests whose replies were lost and asked for again.
                if (which == 0 && (!read.whole || read.lines < 1 + 2 * measured[which].answered)) {
                    errno = 0;
                    die("the log of " + name +
                        " through its socket is incomplete: " + std::to_string(read.lines) +
                        " lines for " + std::to_string(measured[which].answered) + " answers");
                }
            }
            cpu_per_request[which] = cpu_us / static_cast<double>(measured[which].answered);
            resent += measured[which].resent;
        }
        if (round == 0) {
            continue;
        }
        ratios.push_back(measured[0].rate / measured[1].rate);
        if (as_unit) {
            of_file.push_back(measured[0].rate / measured[2].rate);
        }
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
    char range[24];
    std::snprintf(range, sizeof range, "%.3f-%.3f", *low, *high);
    char of_file_text[16] = "";
    if (as_unit) {
        std::snprintf(of_file_text, sizeof of_file_text, " %7.3f", median(of_file));
    }
    std::printf("%-13s %-4s %3d %7.0f %7.1f %7.1f %7.2f %6.3f %-11s%s%s\n", program.c_str(),
                log_kind, senders, median(server_rates), median(server_p50), median(server_p99),
                median(server_cost), median(ratios), range, of_file_text,
                resent ? "  re-sent" : "");
    std::printf("%-22s %7.0f %7.1f %7.1f %7.2f\n", "  its floor", median(floor_rates),
                median(floor_p50), median(floor_p99), median(floor_cost));
    std::fflush(stdout);
}

void print_clients_header()
{
    std::printf(
        "clients: 2 rows, each %d timed runs and %d memory runs; a few seconds\n"
        "  A B A B: each run of the program is followed by one of its floor, the least program\n"
        "    that makes the same socket calls and prints nothing; a row shows medians\n"
        "%-17s %8s %9s %9s %10s %6s %7s\n",
        client_runs, memory_runs, "program", "time us", "peak KiB", "floor us", "floor KiB", "time",
        "memory");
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
    std::printf("%-17s %8.0f %9.0f %9.0f %10.0f %6.3f %7.3f\n", name.c_str(), median(program_us),
                median(program_kib), median(floor_us), median(floor_kib),
                median(program_us) / median(floor_us), median(program_kib) / median(floor_kib));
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
    std::printf("udp_bench: %ld cores online, Linux %s %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                machine.release, machine.machine);
    std::fflush(stdout);

    if (part != "--clients") {
        print_servers_header();
        for (int senders : sender_counts) {
            for (const char* server : server_names) {
                const std::string path = programs + "/" + server;
                bench_server(path, floors + "/floor_server", senders, log, false);
                bench_server(path, floors + "/floor_server", senders, log, true);
            }
        }
    }
    if (part != "--servers") {
        print_clients_header();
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
