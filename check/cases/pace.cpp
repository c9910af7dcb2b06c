/*
 * Turns the machine's limits into a number of cases to run at once, and measures how busy its
 * processors are meanwhile. Both parts start from the CPU affinity and the cpu.max lines of this
 * process's cgroups. pace_here() combines them with the available memory into two fixed numbers;
 * processor_meter keeps samples of counters that only make sense in pairs, so each busy() compares
 * new ones with the last and then replaces them. Where a file can't be read, a fallback value
 * stands in and no error is raised.
 */
#include "check/cases/pace.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <sched.h>
#include <unistd.h>

namespace {

// Each cgroup from this process's own up to the root, with its cpu.max line where it has one.
std::vector<std::pair<std::string, std::string>> cgroup_quotas()
{
    std::vector<std::pair<std::string, std::string>> quotas;
    std::ifstream own("/proc/self/cgroup");
    std::string line;
    while (std::getline(own, line)) {
        // Only the cgroup v2 entry starts with "0::"; v1 entries are passed over, so a host with
        // v1 alone yields no quotas.
        if (!line.starts_with("0::")) {
            continue;
        }
        // For "0::/a/b" this visits /sys/fs/cgroup/a/b, /sys/fs/cgroup/a and /sys/fs/cgroup, since
        // a parent's quota binds its children too. For "0::/" the first path ends in a slash and
        // differs from the root, so the root is read twice; the callers look for the tightest
        // quota, so a duplicate changes nothing.
        for (std::filesystem::path group = "/sys/fs/cgroup" + line.substr(3);;
             group = group.parent_path()) {
            std::ifstream limit(group / "cpu.max");
            if (std::string quota; std::getline(limit, quota)) {
                quotas.emplace_back(group.string(), quota);
            }
            if (group == "/sys/fs/cgroup" || group == group.parent_path()) {
                break;
            }
        }
    }
    return quotas;
}

// A cpu.max line's quota and period, in microseconds; false for no quota ("max", or not one).
bool quota_of(const std::string& quota_line, long& quota_us, long& period_us)
{
    std::istringstream limit(quota_line);
    std::string quota;
    // The quota is read as a word because it may be "max". A period of 0 or less is turned down
    // here, as both callers divide by it.
    if (!(limit >> quota >> period_us) || quota == "max" || period_us <= 0) {
        return false;
    }
    quota_us = std::strtol(quota.c_str(), nullptr, 10);
    return true;
}

// A cpu.max line as processors' worth: 1.5 for "150000 100000"; 0 for no quota.
double processors_of(const std::string& quota_line)
{
    long quota_us = 0;
    long period_us = 0;
    return quota_of(quota_line, quota_us, period_us)
               ? static_cast<double>(quota_us) / static_cast<double>(period_us)
               : 0;
}

std::vector<int> allowed_cpus()
{
    std::vector<int> cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // On failure the list stays empty, which jobs_here() and ticks_of() take as "not known" and
    // answer with the whole machine. Otherwise it is in ascending order, as the binary search in
    // ticks_of() requires.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpus.push_back(static_cast<int>(cpu));
            }
        }
    }
    return cpus;
}

// The busy and all ticks of `cpus` (all of them where it is empty), from /proc/stat.
std::pair<unsigned long long, unsigned long long> ticks_of(const std::vector<int>& cpus)
{
    unsigned long long busy = 0;
    unsigned long long all = 0;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The bare "cpu" line is already the sum of the others, so it is used alone or not at all;
        // the length test keeps it out when single processors are wanted.
        const bool wanted =
            cpus.empty() ? name == "cpu"
                         : name.starts_with("cpu") && name.size() > 3 &&
                               std::binary_search(
                                   cpus.begin(), cpus.end(),
                                   static_cast<int>(std::strtol(name.c_str() + 3, nullptr, 10)));
        if (!wanted) {
            continue;
        }
        // Fields 3 and 4, idle and iowait, count in `all` only: "cpu0 10 0 5 80 5 0 0 0" adds 15
        // to busy and 100 to all.
        unsigned long long value = 0;
        // user nice system idle iowait irq softirq steal; guest time is within user already.
        for (int field = 0; field < 8 && fields >> value; ++field) {
            all += value;
            busy += field == 3 || field == 4 ? 0 : value;
        }
    }
    return {busy, all};
}

// The group's processor time so far in microseconds, a running total; 0 where the file or the key
// is absent.
unsigned long long usage_of(const std::string& group)
{
    std::ifstream stat(group + "/cpu.stat");
    std::string key;
    unsigned long long value = 0;
    while (stat >> key >> value) {
        if (key == "usage_usec") {
            return value;
        }
    }
    return 0;
}

} // namespace

unsigned jobs_for(long processors, const std::vector<std::string>& quotas)
{
    long count = processors;
    for (const std::string& each : quotas) {
        long quota_us = 0;
        long period_us = 0;
        if (quota_of(each, quota_us, period_us)) {
            // A fraction of a processor is a job: 1.5 processors' time runs two at once.
            count = std::min(count, (quota_us + period_us - 1) / period_us);
        }
    }
    // With 8 processors and "150000 100000" the count is 249999 / 100000 = 2. The floor of 1 also
    // covers a `processors` of -1, which sysconf returns on failure.
    return static_cast<unsigned>(std::max(count, 1L));
}

unsigned jobs_here()
{
    const std::vector<int> cpus = allowed_cpus();
    const long processors =
        !cpus.empty() ? static_cast<long>(cpus.size()) : sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<std::string> quotas;
    for (const auto& [group, quota] : cgroup_quotas()) {
        quotas.push_back(quota);
    }
    return jobs_for(processors, quotas);
}

unsigned ceiling_for(unsigned unbraked, long available_kib)
{
    // 1 GiB available is 1048576 KiB, room for 32 cases: with 8 processors the least of 128, 64
    // and 32 is 32. With 0 KiB known the result falls back to `unbraked`.
    const long by_memory = available_kib / (32L * 1024);
    const long ceiling = std::min({16L * static_cast<long>(unbraked), 64L, by_memory});
    return std::max(static_cast<unsigned>(std::max(ceiling, 0L)), unbraked);
}

pace pace_here()
{
    pace here;
    here.unbraked = jobs_here();
    long available_kib = 0;
    std::ifstream memory("/proc/meminfo");
    for (std::string key; memory >> key;) {
        if (key == "MemAvailable:") {
            memory >> available_kib;
            break;
        }
        // Skips the value and unit, so that the next word read is a key again.
        memory.ignore(256, '\n');
    }
    here.ceiling = ceiling_for(here.unbraked, available_kib);
    return here;
}

double busy_share(unsigned long long busy_before, unsigned long long all_before,
                  unsigned long long busy_after, unsigned long long all_after)
{
    // The counters are unsigned: without this test a smaller later sample would wrap to a huge
    // difference, and equal totals would divide by zero.
    if (all_after <= all_before || busy_after < busy_before) {
        return 0; // no tick gone by: nothing seen busy
    }
    return std::min(1.0, static_cast<double>(busy_after - busy_before) /
                             static_cast<double>(all_after - all_before));
}

processor_meter::processor_meter() : cpus_(allowed_cpus()), when_(std::chrono::steady_clock::now())
{
    double tightest = 0;
    for (const auto& [group, quota] : cgroup_quotas()) {
        const double processors = processors_of(quota);
        // A `tightest` of 0 means none found yet, not a quota of nothing.
        if (processors > 0 && (tightest == 0 || processors < tightest)) {
            tightest = processors;
            quota_group_ = group;
        }
    }
    quota_processors_ = tightest;
    // First samples, so that the first busy() has something to measure from.
    std::tie(busy_ticks_, all_ticks_) = ticks_of(cpus_);
    usage_us_ = quota_group_.empty() ? 0 : usage_of(quota_group_);
}

double processor_meter::busy()
{
    const auto [busy_ticks, all_ticks] = ticks_of(cpus_);
    double share = busy_share(busy_ticks_, all_ticks_, busy_ticks, all_ticks);
    busy_ticks_ = busy_ticks;
    all_ticks_ = all_ticks;
    const auto now = std::chrono::steady_clock::now();
    if (!quota_group_.empty()) {
        const unsigned long long usage = usage_of(quota_group_);
        // The time the quota allowed, not the time gone by: 100 ms at 1.5 processors is 150000 us,
        // so 75000 us used is a share of 0.5.
        const double elapsed_us =
            std::chrono::duration<double, std::micro>(now - when_).count() * quota_processors_;
        if (elapsed_us > 0 && usage >= usage_us_) {
            share =
                std::max(share, std::min(1.0, static_cast<double>(usage - usage_us_) / elapsed_us));
        }
        usage_us_ = usage;
    }
    when_ = now;
    return share;
}
