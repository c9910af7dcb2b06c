// The servers' receive and reply. They bind the wildcard address, where the kernel would pick a
// reply's source address by the route back; a request sent to another address of the host (say
// 127.0.0.2) would then be answered from the wrong one, and a connected client or one that checks
// where its reply came from never sees it. So each receive learns the address the request was
// sent to, and the reply leaves from it. Needs IP_PKTINFO set on the socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "common/endpoints.hpp"

// recvfrom, which also stores in `local` the host's address that the request was sent to (for a
// broadcast: the host's own address on that link). `sender_len` is in and out, as for recvfrom.
// It waits through receive_logged: the log goes out before it blocks, and a stop is acted on.
ssize_t receive_request(int fd, void* buffer, std::size_t size, sockaddr_in* sender,
                        socklen_t* sender_len, in_addr* local);

// sendto, from `local` (INADDR_ANY: wherever the route back leads).
ssize_t send_reply(int fd, const void* bytes, std::size_t count, const sockaddr_in* to,
                   socklen_t to_len, in_addr local);

// Whether a request from `port` (host byte order) may be answered. Clients send from a port the
// system picks from its ephemeral range (32768-60999 by default): never below 1024, and 8000 only
// on another host whose range was widened to take it in (never beside a server holding 8000);
// such a client gets no reply. From those ports only servers send: a system service (echo, DNS,
// NTP), another server of this suite, or this one. Each answers what it receives, so a reply would
// be answered in turn and one forged datagram would set two servers talking for ever (Loop DoS).
// Port 0 cannot be answered at all.
inline bool from_client_port(std::uint16_t port) { return port >= 1024 && port != service_port; }
