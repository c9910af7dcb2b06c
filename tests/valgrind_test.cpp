// One run of each program under valgrind's memcheck, which must find nothing: with -q it writes
// only what it finds, so the program's standard error must stay as the program leaves it.

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

// An absolute path, since access() in SetUp searches no PATH.
const char* const valgrind = "/usr/bin/valgrind";

// SetUp checks what memcheck needs before the base class builds the network: both GTEST_SKIP and a
// failed ASSERT return from SetUp at once, and the test body then does not run. A missing valgrind
// is a failure, not a skip.
class Valgrind : public network_test {
protected:
    void SetUp() override
    {
        if (emulated()) {
            GTEST_SKIP() << "memcheck has no tool for a program built for another machine";
        }
        ASSERT_EQ(access(valgrind, X_OK), 0)
            << valgrind << " is not installed: apt-get install valgrind";
        network_test::SetUp();
    }

    static launch under_valgrind(const char* name, output_to out = output_to::pty)
    {
        // With a finding, a program that exits by itself ends with 99 instead of its own code.
        // Only definite leaks count towards that.
        return launch{.path = valgrind,
                      .arguments = {"-q", "--error-exitcode=99", "--leak-check=full",
                                    "--errors-for-leak-kinds=definite", program(name)},
                      .out = out,
                      .stdin_pipe = true};
    }

    // An ASSERT that fails here leaves only this helper; the calling test goes on.
    static void expect_clean_exit(process& run, int code)
    {
        auto status = run.wait(30s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(exited_with(*status, code)) << describe(*status);
        EXPECT_EQ(run.error_output(), "");
    }
};

class ValgrindServer : public Valgrind, public testing::WithParamInterface<const char*> {};

TEST_P(ValgrindServer, ServesAndStops)
{
    test_program server(under_valgrind(GetParam()), this_build());
    ASSERT_EQ(server.read_line(30s), "bind success\n");
    udp_peer client;
    // Each request is logged as two lines; reading both keeps the log in step with the requests.
    for (int number : {1, 2, 7}) {
        ASSERT_TRUE(client.ask(number_bytes(number), 10s));
        ASSERT_TRUE(server.read_line(10s));
        ASSERT_TRUE(server.read_line(10s));
    }
    // One byte, shorter than a whole number. Memcheck reports a branch or system call that depends
    // on uninitialised bytes. Waiting for the reply ensures the request was handled before the
    // SIGTERM.
    client.send_to(endpoint("127.0.0.1", 8000), "\x01");
    ASSERT_TRUE(client.receive(10s));
    server.send_signal(SIGTERM);
    auto status = server.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(killed_by(*status, SIGTERM)) << describe(*status);
    // A server killed by a signal has no exit code to turn into 99, so a finding shows only here.
    EXPECT_EQ(server.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Both, ValgrindServer, testing::Values("phrase_server", "square_server"));

TEST_F(Valgrind, PhraseClient)
{
    // Bound before the client starts, so that its first request finds a socket.
    udp_peer server("127.0.0.1", 8000);
    test_program client(under_valgrind("phrase_client"), this_build());
    client.write_input("1 abc\n4\n");
    client.close_input();
    for (const char* reply : {"mivex666", "bye"}) {
        auto request = server.receive(30s);
        ASSERT_TRUE(request);
        server.send_to(request->from, reply);
    }
    expect_clean_exit(client, 0);
}

TEST_F(Valgrind, SquareClient)
{
    udp_peer server("127.0.0.1", 8000);
    test_program client(under_valgrind("square_client"), this_build());
    auto request = server.receive(30s);
    ASSERT_TRUE(request);
    // The expected output below is computed from these same two bytes: change both together.
    server.send_to(request->from, raw({0x00, 0x01}));
    expect_clean_exit(client, 0);
    EXPECT_EQ(client.rest_of_output(), "发送成功\n从服务器获取的数据为 " +
                                           std::to_string(overwritten(5, raw({0x00, 0x01}))) +
                                           "\n");
}

TEST_F(Valgrind, BroadcastPair)
{
    // A route for the limited broadcast address: a veth pair inside this test's namespace.
    ASSERT_TRUE(ip(-1, "link add eth0 type veth peer name eth1"));
    // A veth end has carrier only while its peer is up too.
    ASSERT_TRUE(ip(-1, "link set eth1 up"));
    ASSERT_TRUE(ip(-1, "addr add 10.0.0.1/24 dev eth0"));
    ASSERT_TRUE(ip(-1, "link set eth0 up"));
    // Last, because the kernel refuses a route over a link that is down.
    ASSERT_TRUE(ip(-1, "route add default dev eth0"));

    test_program receiver(under_valgrind("broadcast_receiver"), this_build());
    // A broadcast sent before the receiver holds its port would be lost, and the receiver would
    // wait on.
    ASSERT_TRUE(wait_until_port_bound(receiver.pid(), 30s));
    test_program sender(under_valgrind("broadcast_sender"), this_build());
    expect_clean_exit(sender, 0);
    expect_clean_exit(receiver, 0);
    EXPECT_EQ(receiver.rest_of_output(), "接收到广播消息: this is a udp broadcast message\n");
}

} // namespace
