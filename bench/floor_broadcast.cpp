// The least broadcast sender: the same socket calls as broadcast_sender, nothing printed.

#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/endpoints.hpp"

int main()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 1;
    }
    const char message[] = "this is a udp broadcast message";
    const sockaddr_in destination = limited_broadcast();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (sendto(fd, message, sizeof message - 1, 0, as_sockaddr(&destination), sizeof destination) <
        0) {
        return 1;
    }
    close(fd);
    return 0;
}
