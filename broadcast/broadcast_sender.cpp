// broadcast_sender: sends the 31 characters "this is a udp broadcast message", without a
// terminating zero, once to 255.255.255.255:8000, and expects nothing back. Arguments are
// ignored.

#include <array>
#include <cstdio>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoints.hpp"
#include "common/failure_report.hpp"

int main()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        failure_report("socket error");
        return 1;
    }

    std::array<char, 32> message{};
    std::strcpy(message.data(), "this is a udp broadcast message");

    const sockaddr_in destination = limited_broadcast();
    const int on = 1;
    // Not tested: without the permission the send below fails, and that is what is reported.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    if (sendto(fd, message.data(), std::strlen(message.data()), 0, as_sockaddr(&destination),
               sizeof destination) < 0) {
        failure_report("sendto error");
        return 1;
    }
    std::printf("广播消息发送成功 (%s)\n", message.data());

    close(fd);
    return 0;
}
