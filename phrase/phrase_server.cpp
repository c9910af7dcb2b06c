// phrase_server: binds UDP 0.0.0.0:8000 and answers each 4-byte number with its text from the
// phrase table, without a terminating zero (an empty datagram for a number not in the table),
// from the address the request was sent to. Logs every exchange on standard output. A request
// from a server's port (below 1024, or 8000) is logged but not answered. Arguments are ignored.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoints.hpp"
#include "common/failure_report.hpp"
#include "common/number_datagram.hpp"
#include "common/requests.hpp"
#include "common/sender_text.hpp"
#include "common/standard_streams.hpp"
#include "common/stop_signals.hpp"
#include "phrase/phrase_table.hpp"

// The exit statuses are the program's documented contract: 255 (from -1) when the socket cannot
// be made, 1 when the server cannot start or a receive fails.
int main()
{
    if (!open_standard_descriptors()) {
        failure_report("open");
        return 1;
    }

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

    if (!take_no_group_datagrams(fd)) {
        failure_report("setsockopt");
        close(fd);
        return 1;
    }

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
    sender_text from{};

    for (;;) {
        std::memset(&sender, 0, sizeof sender);
        // Before it waits, this writes out the log, and a stop signal that came meanwhile ends the
        // server here, by that signal.
        ssize_t n = receive_request(fd, &number, sizeof number, &sender, &sender_len, &local);
        if (n < 0) {
            failure_report("recvfrom");
            break;
        }
        const std::uint16_t port = ntohs(sender.sin_port);
        std::printf("从 %s:%d 位置接收到的数字为(%lu Bytes): %d\n", address_text(from, sender),
                    port, static_cast<unsigned long>(n), number);
        if (!from_client_port(port)) {
            // Only a server sends from there, and it would answer the reply (from_client_port).
            std::printf("未发送回去: 源端口 %d 是服务端口\n", port);
            continue;
        }

        std::string_view reply = phrase_for(number);
        // The result is not checked: a reply that cannot be sent is lost, and the next request
        // is served.
        send_reply(fd, reply.data(), reply.size(), &sender, sender_len, local);
        std::printf("发送回去内容为 %.*s\n", static_cast<int>(reply.size()), reply.data());
    }

    close(fd);
    return 1;
}
