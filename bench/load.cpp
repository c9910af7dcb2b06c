/*
 * Puts a closed-loop UDP load on the server at the loopback address and sums up its speed. Each
 * sender thread keeps one request outstanding and notes every round trip in a vector of its own;
 * the calling thread joins them all, then merges and sorts the trips for the rate and percentiles.
 * The server must already be bound, and `senders` must be at least 1, since the request count is
 * divided by it.
 */
#include "bench/load.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/measure.hpp"
#include "common/endpoints.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto resend_after = 20ms;

} // namespace

load_result run_load(int senders)
{
    // Sized before any thread starts and not resized after, so each thread fills its own element
    // without a lock.
    std::vector<std::vector<std::int64_t>> trips(static_cast<std::size_t>(senders));
    std::atomic<long> resent{0};
    std::mutex failure_lock;
    std::string failure;
    // A sender that cannot go on says why and stops; the others run to the end of theirs.
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (failure.empty()) {
            failure = what + ": " + std::strerror(errno);
        }
    };

    // Integer division drops the remainder: 8 senders get 12500 each, 3 get 33333 and leave one
    // request unsent.
    const long per_sender = requests_per_run / senders;
    auto start = clock_type::now();
    auto deadline = start + run_time_limit;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(senders));
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            // Sender 0 goes on processor 2; with 4 online, sender 3 wraps round to 5 % 4 = 1, the
            // server's own.
            if (!pin_to(server_cpu + 1 + s)) {
                fail("sched_setaffinity for a sender");
                return;
            }
            auto& mine = trips[static_cast<std::size_t>(s)];
            mine.reserve(static_cast<std::size_t>(per_sender));
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            const sockaddr_in server = loopback_server();
            // The wait goes in as microseconds, 20000 here, so `resend_after` must stay below one
            // second to be a valid timeval.
            timeval wait{0, std::chrono::microseconds(resend_after).count()};
            if (fd < 0 || connect(fd, as_sockaddr(&server), sizeof server) < 0 ||
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) < 0) {
                // Called before the close, which could change the errno it reports.
                fail("a sender's socket");
                if (fd >= 0) {
                    close(fd);
                }
                return;
            }
            char reply[64];
            for (long i = 0; i < per_sender && clock_type::now() < deadline; ++i) {
                std::int32_t number = static_cast<std::int32_t>(i % 6);
                // Taken once, before the first copy goes out, so a request answered only after a
                // resend carries the lost wait in its round trip.
                auto sent = clock_type::now();
                bool asked_again = false;
                bool answered = false;
                while (!answered && clock_type::now() < deadline) {
                    send(fd, &number, sizeof number, 0);
                    answered = recv(fd, reply, sizeof reply, 0) >= 0;
                    if (!answered) {
                        resent.fetch_add(1, std::memory_order_relaxed);
                        asked_again = true;
                    }
                }
                if (!answered) {
                    break;
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - sent)
                        .count());
                if (asked_again) {
                    // The reply to the other copy may still come: taken now, until none comes
                    // within the resend time, it cannot pass for the next request's reply and
                    // record a round trip too short.
                    while (recv(fd, reply, sizeof reply, 0) >= 0) {
                    }
                }
            }
            close(fd);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(clock_type::now() - start).count();

    load_result result;
    result.failure = failure;
    std::vector<std::int64_t> all;
    for (auto& mine : trips) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    result.answered = static_cast<long>(all.size());
    result.resent = resent.load();
    // Returns before the percentile lookups, which need at least one element.
    if (all.empty()) {
        if (result.failure.empty()) {
            result.failure = "no request was answered";
        }
        return result;
    }
    result.rate = static_cast<double>(all.size()) / seconds;
    std::sort(all.begin(), all.end());
    result.p50_us = static_cast<double>(all[all.size() / 2]) / 1000.0;
    // The index stays in range for any non-empty size: 200 trips give 198, a single one gives 0.
    result.p99_us = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
    return result;
}
