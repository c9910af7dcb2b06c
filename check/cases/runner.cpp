/*
 * Runs cases side by side from a single thread: each pass starts what the pace permits, waits
 * briefly on the report pipes, then collects output, ended reports and missed deadlines. The two
 * shorter overloads only prepare arguments for the one with a pace. `now` holds the running cases,
 * and finish() is the one way out of it, storing the outcome and reaping the child. Cases that
 * can't be run at all get their outcome without entering `now`.
 */
#include "check/cases/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/cases/case_process.hpp"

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
    // With both numbers equal, the test of how busy the processors are never decides anything.
    return run_cases(table, cases, pace{.unbraked = jobs, .ceiling = jobs}, {});
}

std::vector<case_outcome> run_cases(const std::vector<check_case>& table,
                                    const std::vector<case_run>& cases, pace speed,
                                    const progress_shown& progress)
{
    // Sized up front and filled by slot, so the order of the outcomes doesn't depend on which case
    // ends first.
    std::vector<case_outcome> outcomes(cases.size());
    processor_meter meter;
    double busy = 0;
    auto looked = std::chrono::steady_clock::now();
    std::size_t done = 0;
    std::vector<running_case> now;
    std::size_t next = 0;
    auto finish = [&](std::size_t at, case_outcome outcome) {
        outcomes[now[at].slot] = std::move(outcome);
        ++done;
        // A pid of 0 or -1 would make kill() signal a whole group or every process it may. The
        // wait follows the kill, so it isn't left waiting for a child that hangs.
        if (now[at].pid > 0) {
            kill(now[at].pid, SIGKILL);
            waitpid(now[at].pid, nullptr, 0);
        }
        now.erase(now.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // With 0 here no case would ever start and the loop below would not end.
    const unsigned unbraked = std::max(speed.unbraked, 1U);
    const unsigned ceiling = std::max(speed.ceiling, unbraked);
    while (next < cases.size() || !now.empty()) {
        // Beyond the processors, a case starts only while they are not busy, and no more at a
        // time than there are processors, so that what the last ones cost is seen before more.
        std::size_t started = 0;
        // With `unbraked` 4 and `ceiling` 64, the first pass starts 4; later passes add up to 4
        // more each while `busy` is under 0.75.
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
            now.push_back(start_case(which, under, next));
            ++next;
            ++started;
            // No open report means the start failed. The entry is the last one, so removing it
            // moves no other.
            if (!now.back().report.is_open()) {
                case_outcome broken;
                broken.is = case_outcome::kind::broken;
                broken.first.got = std::string("fork: ") + std::strerror(errno);
                finish(now.size() - 1, broken);
            }
        }
        // The cases just looked at were all settled without a process: there is nothing to poll.
        if (now.empty()) {
            continue;
        }
        // Built anew each pass so that ready[i] belongs to now[i]; no case is started between here
        // and the loop that reads it.
        std::vector<pollfd> ready;
        ready.reserve(now.size());
        for (const running_case& run : now) {
            ready.push_back({run.report.get(), POLLIN, 0});
        }
        // The 50 ms limit makes deadlines and the meter get looked at even when no report arrives.
        // If poll fails, revents stay 0 and the pass goes on.
        poll(ready.data(), ready.size(), 50);
        // The kernel counts processor time in ticks of 10 ms: a look at least 100 ms after the
        // last sees enough of them.
        if (std::chrono::steady_clock::now() - looked >= std::chrono::milliseconds(100)) {
            busy = meter.busy();
            looked = std::chrono::steady_clock::now();
            if (progress) {
                progress(done, now.size(), cases.size());
            }
        }
        // Backwards, because finish(i) shifts the later entries of `now` but not of `ready`; those
        // have been handled by then.
        for (std::size_t i = now.size(); i-- > 0;) {
            // A closed pipe with nothing left in it may show POLLHUP alone, and the read then
            // returns 0.
            if ((ready[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                ssize_t n = read(now[i].report.get(), buffer, sizeof buffer);
                if (n > 0) {
                    now[i].message.append(buffer, static_cast<std::size_t>(n));
                    if (now[i].message.size() > report_limit) {
                        finish(i, lost_report("its report ran past 1 MiB"));
                    }
                    // Needed after finish() too, as now[i] is then another run or past the end.
                    // Data beyond this one read waits for the next pass.
                    continue;
                }
                // End of file marks the report as complete; only then is it decoded.
                if (n == 0) {
                    finish(i, decoded_report(now[i].message));
                    continue;
                }
            }
            // Reached when nothing was ready or the read failed, so such a run lasts until its
            // deadline at most.
            if (std::chrono::steady_clock::now() > now[i].deadline) {
                case_outcome late;
                late.is = case_outcome::kind::timed_out;
                finish(i, late);
            }
        }
    }
    return outcomes;
}
