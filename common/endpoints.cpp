#include "common/endpoints.hpp"

#include <cerrno>

#include <arpa/inet.h>

namespace {

sockaddr_in on_service_port(in_addr_t address)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service_port);
    addr.sin_addr.s_addr = address;
    return addr;
}

} // namespace

sockaddr_in any_address() { return on_service_port(htonl(INADDR_ANY)); }

sockaddr_in loopback_server() { return on_service_port(inet_addr("127.0.0.1")); }

// inet_addr fails with all ones, which is this very address, so its result is used as it comes.
sockaddr_in limited_broadcast() { return on_service_port(inet_addr("255.255.255.255")); }

bool take_no_group_datagrams(int fd)
{
    const int off = 0;
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0 ||
           errno == ENOPROTOOPT;
}
