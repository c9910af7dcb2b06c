/*
 * Goes through the steps of a case's start in throwaway children and returns the first obstacle as
 * a sentence, or "" when every step passes. The outer child enters the namespaces; a second child,
 * forked from it, does the first-process set-up and then the rights and sandbox probes. Each
 * answer climbs one pipe per level, and the calling process stays in its own namespaces.
 */
#include "check/harness/machine_probe.hpp"

#include <string>

#include "check/containment/case_namespaces.hpp"
#include "check/containment/private_network.hpp"
#include "check/harness/asked_in_child.hpp"
#include "check/harness/start_probes.hpp"

std::string why_cases_cannot_run(const start_policy& policy)
{
    const child_answer answer = asked_in_child([&] {
        const std::string why = enter_case_namespaces();
        if (!why.empty()) {
            return "no case can run: each runs in network namespaces of its own, and none can "
                   "be made here (" +
                   why + "): " + private_network_remedy("udp-pairs-check");
        }
        // The rest is tried where a case's programs start: in the first process of its PID
        // namespace, with a /proc of its own.
        const child_answer first = asked_in_child([&] {
            // A new PID namespace takes in the later children of the process that made it, not
            // that process itself, hence the second fork.
            if (const std::string namespaces = set_up_case_first_process(true);
                !namespaces.empty()) {
                return "no case can run: " + namespaces;
            }
            if (std::string kept = why_programs_keep_their_rights(policy); !kept.empty()) {
                // Else every program would fail at its start, and its cases be counted as its own.
                return "no case can run: a program under test starts with no capability, and "
                       "taking them away takes CAP_SETPCAP, which udp-pairs-check lacks here (" +
                       kept + "): run it as a plain user, or as root with every capability";
            }
            if (std::string refused = why_sandboxes_cannot_start(policy); !refused.empty()) {
                return "no case can run: each program under test runs in a sandbox of "
                       "bubblewrap's, and none can be made here (" +
                       refused +
                       "): bubblewrap makes a user namespace of its own, which the kernel's "
                       "settings (kernel.unprivileged_userns_clone, user.max_user_namespaces), "
                       "AppArmor (kernel.apparmor_restrict_unprivileged_userns) or a container's "
                       "seccomp filter may refuse: allow it, or run udp-pairs-check in a virtual "
                       "machine";
            }
            return std::string();
        });
        // A failure of the inner child becomes an ordinary answer of the outer one, so the last
        // line passes it up unchanged and the prefix is added once.
        return first.answered ? first.said : "no case can run: " + first.said;
    });
    return answer.answered ? answer.said : "no case can run: " + answer.said;
}
