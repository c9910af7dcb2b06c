// Whether programs can start here as a policy says, asked before the first case: each answer says
// why not, so that no case is counted against a program for what the machine refused.
#pragma once

#include <string>

#include "check/harness/start_policy.hpp"

// Why a program could not be started as `policy` says with no rights (this process lacks
// CAP_SETPCAP, say), or "".
std::string why_programs_keep_their_rights(const start_policy& policy);
// Whether this process can run programs as uid 65534: root, in a user namespace that has that
// user (the machine's own, or a container's with a range of users), not one with root alone.
bool can_become_nobody();
// Why no program can start in the sandbox `policy` asks for here (bubblewrap refused), or "": run
// where the programs would, in the case's namespaces.
std::string why_sandboxes_cannot_start(const start_policy& policy);
