// What uid and gid 65534 can reach, whom the checker as root runs the programs as: asked in a
// child that becomes them, since the checker itself stays root.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"

// What `ask` says when run as uid and gid 65534.
std::string asked_as_nobody(const std::function<std::string()>& ask);

// The first of `paths` (but those `refused`) that 65534 cannot run, with why; "" where it can run
// them all.
std::string unreachable_by_nobody(const std::map<std::string, std::string>& paths,
                                  const std::map<std::string, difference>& refused);

// Of `files`, those 65534 can reach: the others it cannot run anyway, and a sandbox of its could
// not even hide them.
std::vector<std::string> reached_by_nobody(const std::vector<std::string>& files);
