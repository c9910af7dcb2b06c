// The least server: one receive and one send per request on 0.0.0.0:8000, nothing printed. The
// benchmark holds the real servers against it.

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
    sockaddr_in addr = any_address();
    if (bind(fd, as_sockaddr(&addr), sizeof addr) < 0) {
        return 1;
    }
    std::int32_t number = 0;
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    for (;;) {
        ssize_t n = recvfrom(fd, &number, sizeof number, 0, as_sockaddr(&sender), &sender_len);
        if (n < 0) {
            return 1;
        }
        sendto(fd, &number, static_cast<std::size_t>(n), 0, as_sockaddr(&sender), sender_len);
    }
}
