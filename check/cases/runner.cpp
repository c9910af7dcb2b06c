#include "check/cases/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/case_namespaces.hpp"
#include "check/containment/private_network.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_probes.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t report_limit = std::size_t{1024} * 1024;

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What the case's process sends back: a kind letter, the difference's fields, each as its length
// in decimal, a colon and its bytes (which may hold zero bytes), then how it is shown.
std::string encoded(char kind, const difference& found)
{
    std::string out(1, kind);
    for (const std::string* field : {&found.what, &found.expected, &found.got}) {
        out += std::to_string(field->size()) + ":" + *field;
    }
    out += static_cast<char>('0' + static_cast<int>(found.shown));
    return out;
}

case_outcome lost_report(std::string why)
{
    case_outcome outcome;
    outcome.is = case_outcome::kind::lost;
    outcome.first.what = "the case's report";
    outcome.first.got = std::move(why);
    return outcome;
}

} // namespace

// The report is taken strictly: one kind letter, three fields and one shown digit for `d` (a
// difference), `e` (one before the row's behaviour was reached) and `b`, the letter alone for `o`,
// and nothing after. Anything else did not come from the case's
// process alone, or not whole, and is no verdict.
case_outcome decoded_report(const std::string& message)
{
    if (message.empty()) {
        return lost_report("the case ended without a word");
    }
    if (message == "o") {
        return {};
    }
    if (message[0] != 'd' && message[0] != 'e' && message[0] != 'b') {
        return lost_report("malformed");
    }
    case_outcome outcome;
    outcome.is = message[0] == 'b' ? case_outcome::kind::broken : case_outcome::kind::differs;
    outcome.first.reached = message[0] != 'e';
    std::size_t at = 1;
    for (std::string* field : {&outcome.first.what, &outcome.first.expected, &outcome.first.got}) {
        const std::size_t colon = message.find(':', at);
        std::size_t length = 0;
        const char* first = message.data() + at;
        const char* last = message.data() + (colon == std::string::npos ? at : colon);
        const auto [end, error] = std::from_chars(first, last, length);
        if (colon == std::string::npos || colon == at || error != std::errc{} || end != last ||
            length > message.size() - colon - 1) {
            return lost_report("malformed");
        }
        *field = message.substr(colon + 1, length);
        at = colon + 1 + length;
    }
    if (at + 1 != message.size() || message[at] < '0' ||
        message[at] > '0' + static_cast<int>(difference::kind::plain)) {
        return lost_report("malformed");
    }
    outcome.first.shown = static_cast<difference::kind>(message[at] - '0');
    return outcome;
}

namespace {

// The first process of the case's PID namespace: a /proc of its own, then the case.
[[noreturn]] void run_in_namespace(const check_case& which, const programs_under_test& under,
                                   int report)
{
    if (const std::string why = set_up_case_first_process(which.route); !why.empty()) {
        write_all(report, encoded('b', difference{"the case's namespaces", "", why}));
        _exit(0);
    }
    try {
        auto found = which.run(under);
        write_all(report, !found           ? std::string("o")
                          : found->reached ? encoded('d', *found)
                                           : encoded('e', *found));
    } catch (const sandbox_failure& failed) {
        // The probe showed that sandboxes start here: this one failed for its program.
        write_all(report, encoded('d', difference{"the program's sandbox", "started", failed.what(),
                                                  difference::kind::plain}));
    } catch (const std::exception& failed) {
        write_all(report, encoded('b', difference{"the case", "", failed.what()}));
    }
    _exit(0);
}

struct running {
    std::size_t slot = 0; // where in the list of cases to run
    pid_t pid = -1;
    int report = -1;
    std::string message;
    clock_type::time_point deadline;
};

// Starts `which`: a child that makes the namespaces and forks the case's first process,
// which ends with it (by its parent-death signal) whatever happens.
running start(const check_case& which, const programs_under_test& under, std::size_t slot)
{
    running run;
    run.slot = slot;
    run.deadline = clock_type::now() + std::chrono::seconds(which.bound);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return run;
    }
    run.report = ends[0];
    run.pid = fork();
    if (run.pid == 0) {
        close(ends[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The checker's terminal and report stay out of the case's reach, and so out of its
        // programs' through /proc, a second guard beside the capabilities they lack: the case
        // speaks through its report alone.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            write_all(ends[1],
                      encoded('b', difference{"the case's streams", "",
                                              "/dev/null: " + std::string(std::strerror(errno))}));
            _exit(0);
        }
        if (std::string why = enter_case_namespaces(); !why.empty()) {
            write_all(ends[1], encoded('b', difference{"the case's namespaces", "", why}));
            _exit(0);
        }
        // Not dumpable (once its user namespace's maps are written, which takes a dumpable
        // process), and inherited by the case's first process: beside the capabilities that a
        // program lacks and these processes hold, a second reason why no program of the case
        // can open their descriptors through /proc or trace them.
        prctl(PR_SET_DUMPABLE, 0);
        pid_t first = fork();
        if (first == 0) {
            // Should the parent be gone before this, the case still ends by its own bounded waits.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            run_in_namespace(which, under, ends[1]);
        }
        close(ends[1]);
        int status = 0;
        while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ends[1]);
    if (run.pid < 0) {
        close(run.report);
        run.report = -1;
    }
    return run;
}

} // namespace

std::string why_cases_cannot_run(const start_policy& policy)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::string("pipe2: ") + std::strerror(errno);
    }
    pid_t child = fork();
    if (child < 0) {
        std::string why = std::string("fork: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return why;
    }
    if (child == 0) {
        close(ends[0]);
        std::string why = enter_case_namespaces();
        if (!why.empty()) {
            why = "no case can run: each runs in network namespaces of its own, and none can "
                  "be made here (" +
                  why + "): " + private_network_remedy("udp-pairs-check");
            write_all(ends[1], why);
            _exit(0);
        }
        // The rest is tried where a case's programs start: in the first process of its PID
        // namespace, with a /proc of its own.
        const pid_t first = fork();
        if (first == 0) {
            if (const std::string namespaces = set_up_case_first_process(true);
                !namespaces.empty()) {
                why = "no case can run: " + namespaces;
            } else if (std::string kept = why_programs_keep_their_rights(policy); !kept.empty()) {
                // Else every program would fail at its start, and its cases be counted as its own.
                why = "no case can run: a program under test starts with no capability, and "
                      "taking them away takes CAP_SETPCAP, which udp-pairs-check lacks here (" +
                      kept + "): run it as a plain user, or as root with every capability";
            } else if (std::string refused = why_sandboxes_cannot_start(policy); !refused.empty()) {
                why = "no case can run: each program under test runs in a sandbox of "
                      "bubblewrap's, and none can be made here (" +
                      refused +
                      "): bubblewrap makes a user namespace of its own, which the kernel's "
                      "settings (kernel.unprivileged_userns_clone, user.max_user_namespaces), "
                      "AppArmor (kernel.apparmor_restrict_unprivileged_userns) or a container's "
                      "seccomp filter may refuse: allow it, or run udp-pairs-check in a virtual "
                      "machine";
            }
            write_all(ends[1], why);
            _exit(0);
        }
        close(ends[1]);
        while (first > 0 && waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ends[1]);
    std::string why;
    char buffer[1024];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        why.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    waitpid(child, nullptr, 0);
    return why;
}

std::vector<case_outcome> run_cases(const std::vector<std::size_t>& cases,
                                    const programs_under_test& under, unsigned jobs)
{
    return run_cases(check_cases(), cases, under, jobs);
}

std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<std::size_t>& cases,
                                    const programs_under_test& under, unsigned jobs)
{
    std::vector<case_run> runs;
    runs.reserve(cases.size());
    for (std::size_t row : cases) {
        runs.push_back({row, &under});
    }
    return run_cases(table, runs, jobs);
}

std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<case_run>& cases, unsigned jobs)
{
    return run_cases(table, cases, pace{.unbraked = jobs, .ceiling = jobs}, {});
}

std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<case_run>& cases, pace speed,
                                    const progress_shown& progress)
{
    std::vector<case_outcome> outcomes(cases.size());
    processor_meter meter;
    double busy = 0;
    auto looked = clock_type::now();
    std::size_t done = 0;
    std::vector<running> now;
    std::size_t next = 0;
    auto finish = [&](std::size_t at, case_outcome outcome) {
        outcomes[now[at].slot] = std::move(outcome);
        ++done;
        if (now[at].pid > 0) {
            kill(now[at].pid, SIGKILL);
            waitpid(now[at].pid, nullptr, 0);
        }
        if (now[at].report >= 0) {
            close(now[at].report);
        }
        now.erase(now.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const unsigned unbraked = std::max(speed.unbraked, 1U);
    const unsigned ceiling = std::max(speed.ceiling, unbraked);
    while (next < cases.size() || !now.empty()) {
        // Beyond the processors, a case starts only while they are not busy, and no more at a
        // time than there are processors, so that what the last ones cost is seen before more.
        std::size_t started = 0;
        while (next < cases.size() && now.size() < ceiling &&
               (now.size() < unbraked || (started < unbraked && busy < 0.75))) {
            const check_case& which = table[cases[next].row];
            const programs_under_test& under = *cases[next].under;
            if (!under.paths.contains(which.program)) {
                outcomes[next].is = case_outcome::kind::not_found;
                ++next;
                ++done;
                continue;
            }
            if (const auto refused = under.refused.find(which.program);
                refused != under.refused.end()) {
                outcomes[next] = {.is = case_outcome::kind::differs, .first = refused->second};
                ++next;
                ++done;
                continue;
            }
            now.push_back(start(which, under, next));
            ++next;
            ++started;
            if (now.back().report < 0) {
                case_outcome broken;
                broken.is = case_outcome::kind::broken;
                broken.first.got = std::string("fork: ") + std::strerror(errno);
                finish(now.size() - 1, broken);
            }
        }
        if (now.empty()) {
            continue;
        }
        std::vector<pollfd> ready;
        ready.reserve(now.size());
        for (const running& run : now) {
            ready.push_back({run.report, POLLIN, 0});
        }
        poll(ready.data(), ready.size(), 50);
        // The kernel counts processor time in ticks of 10 ms: a look at least 100 ms after the
        // last sees enough of them.
        if (clock_type::now() - looked >= std::chrono::milliseconds(100)) {
            busy = meter.busy();
            looked = clock_type::now();
            if (progress) {
                progress(done, now.size(), cases.size());
            }
        }
        for (std::size_t i = now.size(); i-- > 0;) {
            if ((ready[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                ssize_t n = read(now[i].report, buffer, sizeof buffer);
                if (n > 0) {
                    now[i].message.append(buffer, static_cast<std::size_t>(n));
                    // A case keeps 64 KiB of each stream it reads: a report past this came from
                    // somewhere else too.
                    if (now[i].message.size() > report_limit) {
                        finish(i, lost_report("its report ran past 1 MiB"));
                    }
                    continue;
                }
                if (n == 0) {
                    finish(i, decoded_report(now[i].message));
                    continue;
                }
            }
            if (clock_type::now() > now[i].deadline) {
                case_outcome late;
                late.is = case_outcome::kind::timed_out;
                finish(i, late);
            }
        }
    }
    return outcomes;
}
