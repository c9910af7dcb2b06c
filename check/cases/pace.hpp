// How many cases run at once. Cases mostly wait (for a reply that must not come, a line, a
// stall), so more run than there are processors; but a case's program may need a processor at
// once (a JVM's start), so beyond the processors a case starts only while they are not busy.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct pace {
    unsigned unbraked = 1; // run at once whatever the processors do: one for each
    unsigned ceiling = 1;  // run at once at most, where the processors are idle enough
};

// The processors this process may run on, no more than a cgroup's CPU quota allows (a
// container's limit), at least one.
unsigned jobs_here();
// The same from `processors` and the cgroups' cpu.max lines ("max 100000", "150000 100000"), the
// tightest of which counts.
unsigned jobs_for(long processors, const std::vector<std::string>& quotas);

// The pace here: `jobs_here()` unbraked, and a ceiling from that and the memory available.
pace pace_here();
// The ceiling for `unbraked` processors and `available_kib` of memory (MemAvailable): 16 cases
// for each processor, at most 64, and no more than one for each 32 MiB available; never below
// `unbraked`.
unsigned ceiling_for(unsigned unbraked, long available_kib);

// The share of the last moments the processors this process may use were busy: of the host's
// processors in its CPU affinity (other work on the machine counts, a second check's too), and of
// the tightest CPU quota of its cgroups, whichever is busier.
class processor_meter {
public:
    processor_meter();
    // Busy since the last call (or since the meter was made), from 0 to 1.
    double busy();

private:
    std::vector<int> cpus_;
    std::string quota_group_; // the cgroup with the tightest quota; "" for none
    double quota_processors_ = 0;
    unsigned long long busy_ticks_ = 0;
    unsigned long long all_ticks_ = 0;
    unsigned long long usage_us_ = 0;
    std::chrono::steady_clock::time_point when_;
};

// Of two /proc/stat samples (a CPU's line's fields after its name, summed over the processors),
// the share busy between them: all but idle and iowait.
double busy_share(unsigned long long busy_before, unsigned long long all_before,
                  unsigned long long busy_after, unsigned long long all_after);
