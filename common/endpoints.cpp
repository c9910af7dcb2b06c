#include "common/endpoints.hpp"

#include <arpa/inet.h>

sockaddr_in any_address()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service_port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return addr;
}

sockaddr_in loopback_server()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service_port);
    addr.sin_addr.s_addr = inet_addr("127.0.0.1");
    return addr;
}

sockaddr_in limited_broadcast()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(service_port);
    // inet_addr fails with all ones, which is this very address, so its result is used as it comes.
    addr.sin_addr.s_addr = inet_addr("255.255.255.255");
    return addr;
}
