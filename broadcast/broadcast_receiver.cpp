// broadcast_receiver: binds UDP 0.0.0.0:8000, takes the first datagram that arrives there,
// broadcast or not, prints it as text (up to its first zero byte, at most 1024 bytes) and ends.
// Arguments are ignored.

#include <array>
#include <cerrno>
#include <cstdio>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/datagram_text.hpp"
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

    if (!take_no_group_datagrams(fd)) {
        failure_report("setsockopt error");
        return 1;
    }
    sockaddr_in addr = any_address();
    if (bind(fd, as_sockaddr(&addr), sizeof addr) < 0) {
        failure_report("bind error");
        return 1;
    }
    // Address reuse lets another listener that asks for it before its own bind, as broadcast
    // listeners commonly do, share the port while this receiver waits. Set after the bind on
    // purpose: it must not let this receiver into a port that another program holds already.
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        failure_report("setsockopt error");
        return 1;
    }

    // Not terminated by the network: only the bytes received are ever read.
    std::array<char, 1024> buffer;
    ssize_t n = 0;
    do {
        n = recvfrom(fd, buffer.data(), buffer.size(), 0, nullptr, nullptr);
    } while (n < 0 && errno == EINTR); // interrupted, not failed
    if (n < 0) {
        failure_report("recvfrom error");
        return 1;
    }
    std::string_view text = datagram_text(buffer.data(), static_cast<std::size_t>(n));
    std::printf("接收到广播消息: %.*s\n", static_cast<int>(text.size()), text.data());

    close(fd);
    // The line printed is the program's result: if it never reached standard output, that is a
    // failure.
    if (!standard_output_written()) {
        failure_report("write error");
        return 1;
    }
    return 0;
}
