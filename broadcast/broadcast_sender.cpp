// broadcast_sender: sends the 31 characters "this is a udp broadcast message", without a
// terminating zero, once to 255.255.255.255:8000, and expects nothing back. Arguments are
// ignored.

#include <cstdio>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoints.hpp"
#include "common/failure_report.hpp"
#include "common/standard_streams.hpp"

int main()
{
    if (!open_standard_descriptors()) {
        failure_report("open error");
        return 1;
    }

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        failure_report("socket error");
        return 1;
    }

    constexpr std::string_view message = "this is a udp broadcast message";

    const sockaddr_in destination = limited_broadcast();
    const int on = 1;
    // The result is not checked: without the permission the send below fails, and that is what
    // is reported.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    // Its characters alone: no terminating zero goes out.
    if (sendto(fd, message.data(), message.size(), 0, as_sockaddr(&destination),
               sizeof destination) < 0) {
        failure_report("sendto error");
        return 1;
    }
    std::printf("广播消息发送成功 (%.*s)\n", static_cast<int>(message.size()), message.data());

    close(fd);
    // The line printed is the program's result: if it never reached standard output, that is a
    // failure.
    if (!standard_output_written()) {
        failure_report("write error");
        return 1;
    }
    return 0;
}
