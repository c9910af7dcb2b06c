// The servers' receive of a request: receive_request over a real UDP socket on the loopback, on a
// port of its own, with IP_PKTINFO set as the servers set it, so that the destination address is
// taken from the control message as in the servers. Checked against the number's receive rule
// (a datagram overwrites as many leading bytes as it has, at most 4, and the others keep what
// the number held), the sender it reports and the address the request was sent to.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoints.hpp"
#include "common/number_datagram.hpp"
#include "common/requests.hpp"

namespace {

struct loopback_pair {
    int server = -1;
    int client = -1;
    sockaddr_in server_address{};
    sockaddr_in client_address{};
};

// A socket on 127.0.0.1 at a port the system picks, and its address.
int bound_socket(sockaddr_in* address)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::abort();
    }
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    if (bind(fd, as_sockaddr(address), sizeof *address) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) < 0) {
        std::abort();
    }
    return fd;
}

const loopback_pair& sockets()
{
    static const loopback_pair pair = [] {
        loopback_pair made;
        made.server = bound_socket(&made.server_address);
        made.client = bound_socket(&made.client_address);
        const int on = 1;
        if (setsockopt(made.server, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0) {
            std::abort();
        }
        return made;
    }();
    return pair;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const loopback_pair& pair = sockets();
    if (size < 4) {
        return 0;
    }
    // The first 4 bytes are what the number held; the rest is the datagram.
    number_datagram number = 0;
    std::memcpy(&number, data, sizeof number);
    const std::uint8_t* datagram = data + 4;
    std::size_t length = size - 4;
    if (length > 4096) {
        length = 4096;
    }

    unsigned char expected[4];
    std::memcpy(expected, &number, sizeof expected);
    std::size_t taken = length < 4 ? length : 4;
    std::memcpy(expected, datagram, taken);

    if (sendto(pair.client, datagram, length, 0, as_sockaddr(&pair.server_address),
               sizeof pair.server_address) != static_cast<ssize_t>(length)) {
        std::abort();
    }
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    in_addr local{};
    ssize_t n = receive_request(pair.server, &number, sizeof number, &sender, &sender_len, &local);
    if (n != static_cast<ssize_t>(taken) || std::memcmp(&number, expected, sizeof number) != 0) {
        std::abort();
    }
    if (sender_len != sizeof sender || !same_endpoint(sender, pair.client_address) ||
        local.s_addr != htonl(INADDR_LOOPBACK)) {
        std::abort();
    }
    return 0;
}
