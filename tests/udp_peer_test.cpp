// The tests' own client socket never takes a port whose two bytes are the same, so that a server
// that prints the port without ntohs differs in every run, not in 255 of 256.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

class TestPeer : public network_test {
protected:
    // The range is the test's namespace's own, as every network namespace has its own.
    static bool ports_from(int low, int high)
    {
        std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range << low << ' ' << high << '\n';
        range.close();
        return static_cast<bool>(range);
    }
};

TEST_F(TestPeer, PassesOverAPortWithBothBytesTheSame)
{
    ASSERT_TRUE(ports_from(0x9090, 0x9091)) << "cannot set the namespace's port range";
    for (int run = 0; run < 20; ++run) {
        udp_peer client;
        EXPECT_EQ(client.port(), 0x9091) << "run " << run;
    }
    udp_peer chosen("127.0.0.1", 0x9090); // a port asked for is kept
    EXPECT_EQ(chosen.port(), 0x9090);
}

// What the rule is for: the server's log shows the port as the system gave it.
TEST_F(TestPeer, ServerLogsThePortItCameFrom)
{
    ASSERT_TRUE(ports_from(0x9090, 0x9091)) << "cannot set the namespace's port range";
    test_program server(launch{.path = program("phrase_server"), .out = output_to::pty},
                        this_build());
    ASSERT_EQ(server.read_line(), "bind success\n");
    for (int run = 0; run < 5; ++run) {
        udp_peer client;
        ASSERT_TRUE(client.ask(number_bytes(1), 2s));
        EXPECT_EQ(server.read_line(), "从 127.0.0.1:37009 位置接收到的数字为(4 Bytes): 1\n");
        EXPECT_EQ(server.read_line(), "发送回去内容为 mivex666\n");
    }
}

} // namespace
