// The load on a server: senders on loopback, each with one request in flight.
#pragma once

#include <chrono>
#include <string>

inline constexpr long requests_per_run = 100000;
inline constexpr std::chrono::seconds run_time_limit{4};

struct load_result {
    long answered = 0;
    double rate = 0;   // requests answered per second
    double p50_us = 0; // round trip
    double p99_us = 0;
    long resent = 0;
    std::string failure; // why a sender could not go on; empty when all went well
};

// `senders` threads send up to a fixed number of requests in all, within a time limit; a reply
// that does not come within 20 ms is asked for again.
load_result run_load(int senders);
