// The servers' receive of a request: receive_request over a real UDP socket on the loopback, on a
// port of its own, with IP_PKTINFO set as the servers set it, so that the destination address is
// taken from the control message as in the servers. Checked against the number's receive rule
// (a datagram overwrites as many leading bytes as it has, at most 4, and the others keep what
// the number held), the sender it reports, the address the request was sent to, and whether the
// servers answer that sender: the input draws the source port too, which it forges as an attacker
// would. Runs in a private network namespace of its own, where nothing it sends meets the
// machine's services.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "check/containment/private_network.hpp"
#include "check/harness/udp_peer.hpp"
#include "common/endpoints.hpp"
#include "common/number_datagram.hpp"
#include "common/requests.hpp"
#include "tests/fixture/forged_datagrams.hpp"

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

// Sends `datagram` to the server from 127.0.0.1:`port` (host byte order) and returns that address:
// for 0, from the client's socket, at the port the system picked for it; for any other port,
// forged, from a raw socket. No socket is bound to a drawn port: on a busy machine the kernel may
// still hold the port of a socket this target closed a moment before (seen at ports 1024, 1824,
// 64064 and 65535, and gone again a few microseconds after the failed bind), and the target would
// abort for that, not for the receive it fuzzes.
sockaddr_in send_from(const loopback_pair& pair, std::uint16_t port, const std::uint8_t* datagram,
                      std::size_t length)
{
    const std::string_view payload(reinterpret_cast<const char*>(datagram), length);
    if (port != 0) {
        const sockaddr_in from = endpoint("127.0.0.1", port);
        try {
            send_forged(from, pair.server_address, payload);
        } catch (const std::exception& failed) {
            std::fprintf(stderr, "fuzz_number_datagram: from 127.0.0.1:%u: %s\n",
                         static_cast<unsigned>(port), failed.what());
            std::abort();
        }
        return from;
    }
    if (sendto(pair.client, payload.data(), payload.size(), 0, as_sockaddr(&pair.server_address),
               sizeof pair.server_address) != static_cast<ssize_t>(payload.size())) {
        std::abort();
    }
    return pair.client_address;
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

    const sockaddr_in from_address = send_from(pair, port, datagram, length);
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
