// What to do where the tests cannot make their private network namespace, in the words of one
// who runs the suite.
#pragma once

#include <string>

#include <unistd.h>

#include "check/containment/private_network.hpp"

inline std::string suite_remedy()
{
    std::string remedy = private_network_remedy("the tests");
    if (geteuid() != 0) {
        remedy += "; a cross suite under qemu-user, which runs threads of its own, must start in "
                  "one (unshare -r)";
    }
    return remedy;
}
