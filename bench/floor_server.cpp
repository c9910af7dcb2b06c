// The least server: one receive and one send per request on 0.0.0.0:8000, nothing printed. Like
// the real servers it learns each request's destination address and replies from it, so that
// the two do the same kernel work. The benchmark holds the real servers against it.

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/endpoints.hpp"
#include "common/requests.hpp"

int main()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 1;
    }
    const int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0) {
        return 1;
    }
    sockaddr_in addr = any_address();
    if (bind(fd, as_sockaddr(&addr), sizeof addr) < 0) {
        return 1;
    }
    std::int32_t number = 0;
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    in_addr local{};
    for (;;) {
        ssize_t n = receive_request(fd, &number, sizeof number, &sender, &sender_len, &local);
        if (n < 0) {
            return 1;
        }
        send_reply(fd, &number, static_cast<std::size_t>(n), &sender, sender_len, local);
    }
}
