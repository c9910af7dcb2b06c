// The service port and the three endpoints of the suite.
#pragma once

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

inline constexpr std::uint16_t service_port = 8000;

// Each record is zero-filled, then family, port and address are set, all in network byte order.
sockaddr_in any_address();       // 0.0.0.0:8000, bound by the servers and the receiver
sockaddr_in loopback_server();   // 127.0.0.1:8000, where the clients send
sockaddr_in limited_broadcast(); // 255.255.255.255:8000, where the announcement goes

// For a socket about to bind the any-address: takes no datagram sent to a multicast group. Linux
// otherwise delivers a group's datagrams to every socket bound to 0.0.0.0 on the port, joined or
// not (IP_MULTICAST_ALL is on by default), so one datagram to 224.0.0.1:8000 would reach every
// such program on the link. False, with errno, when the option cannot be set; a system that does
// not know it (qemu-user passes no such option on) counts as success, since it can do no better.
bool take_no_group_datagrams(int fd);

// The socket calls take the generic record; this is the one place that casts to it.
inline sockaddr* as_sockaddr(sockaddr_in* addr) { return reinterpret_cast<sockaddr*>(addr); }
inline const sockaddr* as_sockaddr(const sockaddr_in* addr)
{
    return reinterpret_cast<const sockaddr*>(addr);
}

// True when `from` is `expected`: same family, address and port.
inline bool same_endpoint(const sockaddr_in& from, const sockaddr_in& expected)
{
    return from.sin_family == expected.sin_family &&
           from.sin_addr.s_addr == expected.sin_addr.s_addr && from.sin_port == expected.sin_port;
}
