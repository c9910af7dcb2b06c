/*
 * Each probe tries the real thing or reads what the kernel says of it, and gives its answer as a
 * value. Both reasons are worded for a person to read, and an empty string means that nothing
 * stands in the way, or that the policy does not ask for it.
 */
#include "check/harness/start_probes.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/child_setup.hpp"
#include "check/harness/asked_in_child.hpp"
#include "check/harness/process.hpp"
#include "check/harness/sandboxed_start.hpp"
#include "check/harness/wait_status.hpp"

bool can_become_nobody()
{
    if (getuid() != 0) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    while (map >> inside >> outside >> count) {
        // The map "0 100000 65536" holds 65534, as 65534 - 0 < 65536; "0 1000 1" does not. Testing
        // `inside` first keeps the unsigned subtraction from wrapping, and no sum of `inside` and
        // `count` can overflow.
        if (inside <= 65534 && 65534 - inside < count) {
            return true;
        }
    }
    return false;
}

std::string why_sandboxes_cannot_start(const start_policy& policy)
{
    if (!policy.sandboxed) {
        return "";
    }
    // With none of the programs' folders: a folder that a program's link chose, which cannot be
    // bound, fails that program's sandboxes, not every case.
    start_policy bare = policy;
    bare.sandboxed->folders.clear();
    try {
        process probe(start_in_sandbox({.path = "/bin/true"}, bare));
        const auto status = probe.wait(std::chrono::seconds(10));
        if (!status) {
            return "/bin/true in it did not end within 10 s";
        }
        if (!exited_with(*status, 0)) {
            const std::string said = probe.error_output();
            // The first line alone, or all of it where there is no newline.
            return "/bin/true in it ended with " + describe(*status) +
                   (said.empty() ? std::string() : ": " + said.substr(0, said.find('\n')));
        }
    } catch (const std::exception& failed) {
        return failed.what();
    }
    return "";
}

std::string why_programs_keep_their_rights(const start_policy& policy)
{
    if (!policy.no_rights) {
        return "";
    }
    // Tried in a child, as capabilities once given up do not come back; errno is put into words
    // there too, where it was set.
    const child_answer answer = asked_in_child(
        [] { return give_up_every_right() ? std::string() : std::string(std::strerror(errno)); });
    return answer.said.empty() ? "" : "giving up every capability: " + answer.said;
}
