// The UDP sockets of a network namespace, as its /proc/.../net/udp table lists them.
#pragma once

#include <string>
#include <vector>

struct udp_socket {
    unsigned port;        // the local port
    unsigned long queued; // bytes waiting in its receive queue
};

// From "/proc/net/udp" (this process's namespace) or "/proc/<pid>/net/udp" (that process's).
std::vector<udp_socket> udp_sockets(const std::string& table = "/proc/net/udp");

// True when some socket in that table holds the local `port`.
bool port_bound(unsigned port, const std::string& table = "/proc/net/udp");
