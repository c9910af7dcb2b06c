// phrase_client: reads numbers typed at the console, sends each as 4 bytes to 127.0.0.1:8000 and
// prints the text that comes back, until a reply begins with "bye". Only replies from
// 127.0.0.1:8000 are taken. Arguments are ignored.
//
// Where the input gives no number, the default 5 is sent: text that is not a number is then
// dropped up to the end of its line, and an ended input ends the client after that reply.

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/datagram_text.hpp"
#include "common/endpoints.hpp"
#include "common/failure_report.hpp"
#include "common/number_datagram.hpp"
#include "common/standard_streams.hpp"
#include "phrase/typed_number.hpp"

// The exit statuses are the program's documented contract: 255 (from -1) when the socket cannot
// be made, 1 when a receive fails or standard output did not take every line.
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

    const sockaddr_in server = loopback_server();
    std::array<char, 128> reply{};

    for (;;) {
        number_datagram number = 5;
        std::puts("请输入内容:");
        typed_number input = read_typed_number(stdin);
        if (input.kind == typed::number) {
            number = input.value;
        } else if (input.kind == typed::not_a_number) {
            discard_line(stdin);
        }

        // A failed send is not reported: the client waits for a reply all the same.
        if (sendto(fd, &number, sizeof number, 0, as_sockaddr(&server), sizeof server) > 0) {
            std::puts("发送成功");
        }

        // Only the bytes received are ever read from the buffer: it needs no zero-fill.
        ssize_t n = 0;
        for (;;) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            n = recvfrom(fd, reply.data(), reply.size(), 0, as_sockaddr(&from), &from_len);
            if (n < 0 && errno == EINTR) {
                continue; // interrupted, not failed
            }
            if (n < 0 || same_endpoint(from, server)) {
                break;
            }
            // From a stranger: dropped, and the wait goes on.
        }
        if (n < 0) {
            failure_report("recvfrom");
            return 1;
        }
        std::string_view text = datagram_text(reply.data(), static_cast<std::size_t>(n));
        std::printf("从服务器获取内容为 %.*s\n", static_cast<int>(text.size()), text.data());

        if (text.starts_with("bye") || input.kind == typed::ended) {
            break;
        }
    }

    close(fd);
    // The replies are the program's result: lines that never reached standard output make it a
    // failure.
    if (!standard_output_written()) {
        failure_report("write");
        return 1;
    }
    return 0;
}
