// The servers' receive of a request: receive_request over a real UDP socket on the loopback, on a
// port of its own, with IP_PKTINFO set as the servers set it, so that the destination address is
// taken from the control message as in the servers. Checked against the number's receive rule
// (a datagram overwrites as many leading bytes as it has, at most 4, and the others keep what
// the number held), the sender it reports, the address the request was sent to, and whether the
// servers answer that sender: the input draws the source port too. Runs in a private network
// namespace of its own, where it may bind any port without meeting the machine's services.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check/sandbox/private_network.hpp"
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

// The rule of which senders the servers answer, stated as the ports they leave unanswered.
bool answered(std::uint16_t port)
{
    const bool system_service = port <= 1023;
    const bool this_suite = port == 8000;
    return !system_service && !this_suite;
}

// A socket that sends from 127.0.0.1:`port` (host byte order): the client pair's own for 0 (a port
// the system picked), the server's for its own port (a server that hears itself), else one made
// for this input alone, which `made` tells to close.
int sender_from(const loopback_pair& pair, std::uint16_t port, bool* made)
{
    *made = false;
    if (port == 0 || port == ntohs(pair.client_address.sin_port)) {
        return pair.client;
    }
    if (port == ntohs(pair.server_address.sin_port)) {
        return pair.server;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, as_sockaddr(&address), sizeof address) < 0) {
        // Seen once, on two busy cores, for port 65535, and not again in millions of runs: the
        // cause, when it comes back.
        std::fprintf(stderr, "fuzz_number_datagram: a sender on 127.0.0.1:%u: %s: %s\n",
                     static_cast<unsigned>(port), fd < 0 ? "socket" : "bind", std::strerror(errno));
        std::abort();
    }
    *made = true;
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Before the fuzzer starts a thread of its own: a process with threads cannot make a user
    // namespace.
    const std::string why = enter_private_network();
    if (!why.empty()) {
        std::fprintf(stderr, "fuzz_number_datagram: no private network namespace (%s): %s\n",
                     why.c_str(), private_network_remedy("the fuzz target").c_str());
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const loopback_pair& pair = sockets();
    if (size < 6) {
        return 0;
    }
    // The first 2 bytes are the source port (0: one the system picks), the next 4 what the
    // number held, both in the host's byte order; the rest is the datagram.
    std::uint16_t port = 0;
    std::memcpy(&port, data, sizeof port);
    number_datagram number = 0;
    std::memcpy(&number, data + 2, sizeof number);
    const std::uint8_t* datagram = data + 6;
    std::size_t length = size - 6;
    if (length > 4096) {
        length = 4096;
    }

    unsigned char expected[4];
    std::memcpy(expected, &number, sizeof expected);
    std::size_t taken = length < 4 ? length : 4;
    std::memcpy(expected, datagram, taken);

    bool made = false;
    const int from = sender_from(pair, port, &made);
    sockaddr_in from_address{};
    socklen_t from_length = sizeof from_address;
    if (getsockname(from, reinterpret_cast<sockaddr*>(&from_address), &from_length) < 0 ||
        sendto(from, datagram, length, 0, as_sockaddr(&pair.server_address),
               sizeof pair.server_address) != static_cast<ssize_t>(length)) {
        std::abort();
    }
    if (made) {
        close(from);
    }
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    in_addr local{};
    ssize_t n = receive_request(pair.server, &number, sizeof number, &sender, &sender_len, &local);
    if (n != static_cast<ssize_t>(taken) || std::memcmp(&number, expected, sizeof number) != 0) {
        std::abort();
    }
    if (sender_len != sizeof sender || !same_endpoint(sender, from_address) ||
        local.s_addr != htonl(INADDR_LOOPBACK)) {
        std::abort();
    }
    const std::uint16_t sender_port = ntohs(sender.sin_port);
    // CI's self-test of this target: with UDP_PAIRS_FUZZ_WRONG_RULE set, it holds the servers to a
    // rule that is wrong for port 53, and its seeds must then fail. That shows they reach this
    // check from the ports they draw, not only from ports the system picks.
    static const bool wrong_rule = std::getenv("UDP_PAIRS_FUZZ_WRONG_RULE") != nullptr;
    if (from_client_port(sender_port) !=
        (answered(sender_port) != (wrong_rule && sender_port == 53))) {
        std::abort();
    }
    return 0;
}
