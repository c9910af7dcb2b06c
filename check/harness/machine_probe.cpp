#include "check/harness/machine_probe.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/case_namespaces.hpp"
#include "check/containment/private_network.hpp"
#include "check/containment/write_all.hpp"
#include "check/harness/start_probes.hpp"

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
