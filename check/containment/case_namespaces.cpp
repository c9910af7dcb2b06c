#include "check/containment/case_namespaces.hpp"

#include <cerrno>
#include <cstring>

#include <linux/keyctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "check/containment/private_network.hpp"

std::string enter_case_namespaces()
{
    std::string why = enter_private_network();
    if (why.empty() && unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        why = std::string("unshare(CLONE_NEWNS | CLONE_NEWPID): ") + std::strerror(errno);
    }
    return why;
}

namespace {

// A session keyring of the case's own, for its programs to share: the checker's (root's, or the
// user's) holds keys they must not read, and would keep what they add for the next program of
// the login. Made here, before the sandboxes, so that it is charged to the checker's user: made
// in a sandbox, a process with a session keyring already is charged to its own user's quota,
// which another program of uid 65534 may hold whole. A full quota of the checker's own (a plain
// user's other cases) is waited for, 2 s. Where keyrings are refused (systemd-nspawn's filter,
// say), they are to the programs too, and there is nothing to share.
std::string join_own_keyring()
{
    int error = 0;
    for (int tries = 0; tries < 100; ++tries) {
        error = syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0 ? 0 : errno;
        if (error != EDQUOT && error != ENOMEM) {
            break;
        }
        usleep(20000);
    }
    if (error == 0 || error == ENOSYS || error == EPERM) {
        return "";
    }
    return std::string("a session keyring of its own: ") + std::strerror(error);
}

} // namespace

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
    return join_own_keyring();
}
