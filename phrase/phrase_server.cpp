// phrase_server: binds UDP 0.0.0.0:8000 and answers each 4-byte number with its text from the
// phrase table, without a terminating zero (an empty datagram for a number not in the table).
// Logs every exchange on standard output. Arguments are ignored.

#include <array>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoints.hpp"
#include "common/failure_report.hpp"
#include "common/number_datagram.hpp"
#include "common/requests.hpp"
#include "common/stop_signals.hpp"
#include "phrase/phrase_table.hpp"

int main()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        failure_report("socket");
        return -1;
    }

    // Each receive learns the address the request was sent to, for the reply to leave from.
    const int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0) {
        failure_report("setsockopt");
        close(fd);
        return 1;
    }

    // A failed start ends with 1, a socket that cannot be made with 255 (from -1): the
    // program's documented statuses.
    sockaddr_in addr = any_address();
    if (bind(fd, as_sockaddr(&addr), sizeof addr) < 0) {
        failure_report("bind");
        close(fd);
        return 1;
    }
    flush_log_on_stop();
    std::puts("bind success");

    // The number is set once: a datagram shorter than 4 bytes overwrites only its leading bytes,
    // and peers may rely on the bytes that stay.
    number_datagram number = 0;
    sockaddr_in sender{};
    // Set once: every receive from an IPv4 sender writes back the same 16.
    socklen_t sender_len = sizeof sender;
    in_addr local{}; // where the request was sent, and so where its reply comes from
    // inet_ntop formats through sprintf, which costs more than all the rest of a request, and
    // requests mostly come from one address (the clients run on the server's own host): the text
    // is made again only when the address changes. It always holds the text of `rendered`.
    in_addr rendered{};
    std::array<char, INET_ADDRSTRLEN> sender_text{};
    inet_ntop(AF_INET, &rendered, sender_text.data(), sender_text.size());
    std::array<char, 128> reply{};

    for (;;) {
        std::memset(&sender, 0, sizeof sender);
        receive_begins();
        ssize_t n = receive_request(fd, &number, sizeof number, &sender, &sender_len, &local);
        receive_ends();
        if (n < 0) {
            failure_report("recvfrom");
            break;
        }
        if (sender.sin_addr.s_addr != rendered.s_addr) {
            rendered = sender.sin_addr;
            inet_ntop(AF_INET, &rendered, sender_text.data(), sender_text.size());
        }
        std::printf("从 %s:%d 位置接收到的数字为(%lu Bytes): %d\n", sender_text.data(),
                    ntohs(sender.sin_port), static_cast<unsigned long>(n), number);

        reply.fill('\0');
        std::strcpy(reply.data(), phrase_for(number));
        // Not tested: a reply that cannot be sent is lost, and the next request is served.
        send_reply(fd, reply.data(), std::strlen(reply.data()), &sender, sender_len, local);
        std::printf("发送回去内容为 %s\n", reply.data());
    }

    // Only a failed receive leaves the loop.
    close(fd);
    return 1;
}
