// The least square client: the same socket calls as square_client, nothing printed.

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/endpoints.hpp"

int main()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 1;
    }
    const sockaddr_in server = loopback_server();
    std::int32_t number = 5;
    sendto(fd, &number, sizeof number, 0, as_sockaddr(&server), sizeof server);
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    return recvfrom(fd, &number, sizeof number, 0, as_sockaddr(&from), &from_len) < 0 ? 1 : 0;
}
