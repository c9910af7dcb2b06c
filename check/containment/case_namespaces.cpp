#include "check/containment/case_namespaces.hpp"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

#include "check/containment/private_network.hpp"

std::string enter_case_namespaces()
{
    std::string why = enter_private_network();
    if (why.empty() && unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        why = std::string("unshare(CLONE_NEWNS | CLONE_NEWPID): ") + std::strerror(errno);
    }
    return why;
}

std::string set_up_case_first_process(bool route)
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return std::string("a /proc of its own: ") + std::strerror(errno);
    }
    if (route && !default_route_through_loopback(true)) {
        return std::string("a route through the loopback: ") + std::strerror(errno);
    }
    return "";
}
