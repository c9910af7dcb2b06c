// Whether any case can run on this machine, asked once before the first: in namespaces made as a
// case's are, with programs started as the policy says. Else every case would fail, and its
// failure be counted as the program's.
#pragma once

#include <string>

#include "check/harness/start_policy.hpp"

// Why no case can run here (no namespace can be made, no program can start as `policy` says),
// with the remedy; "" where they can.
std::string why_cases_cannot_run(const start_policy& policy);
