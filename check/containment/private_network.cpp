#include "check/containment/private_network.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check/containment/descriptor.hpp"

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_file(const char* path, const std::string& text)
{
    const descriptor fd(open(path, O_WRONLY | O_CLOEXEC));
    return fd.is_open() &&
           write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A kernel setting's value; "" where there is none.
std::string read_setting(const char* path)
{
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

// Whether this process's / is a mount point, as it is outside a chroot into a plain folder: the
// mount table it sees then has one there.
bool root_is_mount_point()
{
    std::ifstream table("/proc/self/mountinfo");
    std::string id;
    std::string parent;
    std::string device;
    std::string root;
    std::string point;
    std::string rest;
    while (table >> id >> parent >> device >> root >> point && std::getline(table, rest)) {
        if (point == "/") {
            return true;
        }
    }
    return false;
}

// Whether this process is in a user namespace that unshare_network made, read from the kernel:
// that one maps a single id (root inside, this user outside), or none where writing its map
// failed; the machine's maps every id, and a container's most often a range. (A rootless
// container that maps only its user looks the same, and is treated as one made here.)
bool in_own_user_namespace()
{
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    int lines = 0;
    while (map >> inside >> outside >> count) {
        ++lines;
    }
    return lines == 0 || (lines == 1 && inside == 0 && count == 1);
}

// `with_user`: in a user namespace of its own as well, as one must who is not root.
std::string unshare_network(bool with_user)
{
    int flags = CLONE_NEWNET;
    bool need_user = (with_user || geteuid() != 0) && !in_own_user_namespace();
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (need_user) {
        flags |= CLONE_NEWUSER;
    }
    if (unshare(flags) < 0) {
        return errno_text(need_user ? "unshare(CLONE_NEWUSER | CLONE_NEWNET)"
                                    : "unshare(CLONE_NEWNET)");
    }
    if (need_user) {
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return errno_text("writing the user namespace's id maps");
        }
    }
    return "";
}

std::string bring_loopback_up()
{
    const descriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) {
        return errno_text("socket for SIOCSIFFLAGS");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    std::string why;
    if (ioctl(fd.get(), SIOCGIFFLAGS, &request) < 0) {
        why = errno_text("SIOCGIFFLAGS lo");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd.get(), SIOCSIFFLAGS, &request) < 0) {
            why = errno_text("SIOCSIFFLAGS lo");
        }
    }
    return why;
}

} // namespace

std::string enter_private_network()
{
    std::string why = unshare_network(false);
    if (why.empty()) {
        why = bring_loopback_up();
    }
    // Root in a container (systemd-nspawn, docker without NET_ADMIN) may make a network
    // namespace but lack the capability to set it up; in one owned by a user namespace of its
    // own it has that capability.
    if (!why.empty() && !in_own_user_namespace()) {
        std::string again = unshare_network(true);
        if (again.empty()) {
            again = bring_loopback_up();
        }
        if (again.empty()) {
            return "";
        }
        why += "; in a user namespace of its own too: " + again;
    }
    return why;
}

std::string private_network_remedy(std::string_view who)
{
    const std::string run = "run " + std::string(who);
    if (geteuid() == 0 && !in_own_user_namespace()) {
        return "root may not make one here, so a seccomp filter or a container's limits refuse "
               "unshare: " +
               run +
               " in a virtual machine, in a container started with --privileged, or with a "
               "seccomp profile that allows unshare, setns and clone with namespace flags";
    }
    const std::string most = read_setting("/proc/sys/user/max_user_namespaces");
    const std::string clone = read_setting("/proc/sys/kernel/unprivileged_userns_clone");
    const std::string apparmor =
        read_setting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
    if (!most.empty() && most != "0" && clone != "0") {
        // The settings allow them, so something else refuses them to this process.
        if (apparmor == "1") {
            return "user namespaces are allowed here (user.max_user_namespaces=" + most +
                   "), but AppArmor restricts them "
                   "(kernel.apparmor_restrict_unprivileged_userns=1): set it to 0, or " +
                   run + " as root";
        }
        return "user namespaces are allowed here (user.max_user_namespaces=" + most +
               "), yet refused to this process: the kernel makes none for a process in a chroot " +
               (root_is_mount_point() ? "" : "(here / is not even a mount point) ") +
               "and a seccomp filter may refuse them too: " + run +
               " outside the chroot (in systemd-nspawn, or in a root entered with pivot_root), "
               "or as root";
    }
    std::string remedy = "allow user namespaces (sysctl user.max_user_namespaces=15000";
    if (!clone.empty()) {
        remedy += ", and on this kernel kernel.unprivileged_userns_clone=1";
    }
    return remedy + "), or " + run + " as root";
}

bool default_route_through_loopback(bool present)
{
    const descriptor fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) {
        return false;
    }
    rtentry route{};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    std::memcpy(&route.rt_dst, &any, sizeof any);
    std::memcpy(&route.rt_genmask, &any, sizeof any);
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    return ioctl(fd.get(), present ? SIOCADDRT : SIOCDELRT, &route) == 0;
}
