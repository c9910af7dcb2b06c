// A private network namespace for the checker's cases, the tests and the benchmark, which bind
// port 8000 and send broadcasts: nothing they send reaches the machine's own network or another
// run's.
#pragma once

#include <string>
#include <string_view>

// Moves this process into a new network namespace with only `lo`, up (and first into a new user
// namespace when not root, or when root may not set up a network namespace of the machine's own,
// as in a container). Returns "" on success, else why it could not.
std::string enter_private_network();

// What to do where enter_private_network() fails, as one sentence that fits this process and says
// what to run in the user's words (`who`: "udp-pairs-check", "the tests"): as root,
// what refuses the namespace is a seccomp filter or a container's limits; as another user, the
// kernel's settings for user namespaces, or where those allow them, a chroot, a seccomp filter or
// AppArmor.
std::string private_network_remedy(std::string_view who);

// Adds (or, with `present` false, removes) a default route through the loopback in this process's
// network namespace: with it, the limited broadcast has a way out and comes back in on the
// loopback, as a host's own broadcast does on its network; without it, there is no route for it.
// False, with errno set, where that fails.
bool default_route_through_loopback(bool present);
