// The figures that the manual pages' SECURITY sections give, taken from the world: the sizes of a
// request and its reply at the IP layer and as frames on a veth link, captured by a packet socket
// of the test's own; the longest reply there is; and the ephemeral port range a client's port is
// picked from, as a fresh network namespace has it.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"
#include "tests/fixture/servers.hpp"

namespace {

using namespace std::chrono_literals;

struct frame {
    std::size_t length;    // the whole frame, its Ethernet header included, as captured
    std::size_t ip_length; // the IPv4 header's total length
};

// Every frame that carries a UDP datagram to or from port 8000 on `device`, as it leaves or
// arrives, until none comes for 200 ms.
class frames_on {
public:
    explicit frames_on(const char* device)
    {
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        EXPECT_GE(fd_, 0) << "packet socket";
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = static_cast<int>(if_nametoindex(device));
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link), 0);
    }
    ~frames_on() { close(fd_); }
    frames_on(const frames_on&) = delete;
    frames_on& operator=(const frames_on&) = delete;

    std::vector<frame> taken()
    {
        std::vector<frame> found;
        std::string packet(65536, '\0');
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) {
                return found;
            }
            ssize_t n = recv(fd_, packet.data(), packet.size(), 0);
            if (n < 14 + 28) {
                continue;
            }
            auto byte = [&](std::size_t at) {
                return static_cast<std::size_t>(static_cast<unsigned char>(packet[at]));
            };
            const std::size_t ip = 14;
            const std::size_t udp = ip + (byte(ip) & 0x0FU) * 4U;
            const bool ipv4 = (byte(12) << 8U | byte(13)) == ETH_P_IP;
            const std::size_t source = byte(udp) << 8U | byte(udp + 1);
            const std::size_t destination = byte(udp + 2) << 8U | byte(udp + 3);
            if (ipv4 && byte(ip + 9) == IPPROTO_UDP && (source == 8000 || destination == 8000)) {
                found.push_back({static_cast<std::size_t>(n), byte(ip + 2) << 8U | byte(ip + 3)});
            }
        }
    }

private:
    int fd_ = -1;
};

class SecurityFigures : public network_with_hosts,
                        public testing::WithParamInterface<server_kind> {};

// phrase_server's page: an empty request is 28 bytes at the IP layer and its 9-byte reply 37, and
// their frames on a veth link 42 and 51. square_server's: a reply is as long as its request.
TEST_P(SecurityFigures, RequestAndReplySizesOnTheWire)
{
    const server_kind& kind = GetParam();
    const bool phrase = std::string(kind.program) == "phrase_server";
    auto client = peer_on_linked_host();
    ASSERT_TRUE(client);
    test_program server(launch{.path = program(kind.program)}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    // The number held is 2 for the empty request: its reply is phrase_server's longest.
    client->send_to(endpoint("10.0.0.1", 8000), number_bytes(2));
    ASSERT_TRUE(client->receive());
    frames_on wire("eth1");
    client->send_to(endpoint("10.0.0.1", 8000), "");
    auto reply = client->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, phrase ? "ruko good" : "");
    auto frames = wire.taken();
    ASSERT_EQ(frames.size(), 2U) << "not one request and one reply";
    EXPECT_EQ(frames[0].ip_length, 28U);
    EXPECT_EQ(frames[0].length, 42U);
    EXPECT_EQ(frames[1].ip_length, phrase ? 37U : 28U);
    EXPECT_EQ(frames[1].length, phrase ? 51U : 42U);
}

INSTANTIATE_TEST_SUITE_P(Both, SecurityFigures,
                         testing::Values(phrase_server_kind, square_server_kind), server_name);

// phrase_server's page: no reply is longer than 9 bytes, whatever the request.
TEST_F(SecurityFigures, NoPhraseReplyLongerThanNineBytes)
{
    test_program server(launch{.path = program("phrase_server")}, this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    udp_peer client;
    std::size_t longest = 0;
    for (std::int32_t number : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 3, 4, 5, 9,
                                std::numeric_limits<std::int32_t>::max()}) {
        auto reply = client.ask(number_bytes(number));
        ASSERT_TRUE(reply) << number;
        longest = std::max(longest, reply->bytes.size());
    }
    EXPECT_EQ(longest, 9U);
}

// The clients' pages: the system picks a client's port from 32768 to 60999 unless the range was
// set otherwise, as a network namespace starts with it.
TEST_F(SecurityFigures, EphemeralPortRange)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    ASSERT_TRUE(range >> low >> high);
    EXPECT_EQ(low, 32768);
    EXPECT_EQ(high, 60999);
}

} // namespace
