// broadcast_sender and broadcast_receiver end to end, on links and bridges between network
// namespaces that each test makes itself: no datagram reaches the machine's own network.

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/harness/watch.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the real sender and receiver programs and compares their exit status, standard output and
// standard error with the exact text expected. The fixture starts a receiver and returns only
// after waiting for its port to be bound, so a test can send straight away; expect_run then waits
// for a program to end and checks all three results. Single tests cover routing, delivery and
// group traffic, while tables of rows drive the cases for datagram contents, a port already held
// and refused system calls.
const std::string message = "this is a udp broadcast message";
const std::string sent_line = "广播消息发送成功 (" + message + ")\n";

std::string received_line(const std::string& text) { return "接收到广播消息: " + text + "\n"; }

class Broadcast : public network_with_hosts {
protected:
    // Waits for the bind because UDP keeps nothing for a socket that does not exist yet: a
    // datagram sent earlier would be lost and the receiver would wait on. The check is an EXPECT,
    // since gtest's ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    std::unique_ptr<process> start_receiver(int host = -1)
    {
        auto receiver = std::make_unique<test_program>(
            launch{.path = program("broadcast_receiver"), .netns_fd = host}, this_build());
        EXPECT_TRUE(wait_until_port_bound(receiver->pid()));
        return receiver;
    }

    // Compares the whole of both streams, so an extra line fails as surely as a missing one. A
    // failed ASSERT here returns from this helper only; the calling test carries on with its next
    // statement.
    void expect_run(process& program, int code, const std::string& output,
                    const std::string& error = "")
    {
        auto status = program.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(exited_with(*status, code)) << describe(*status);
        EXPECT_EQ(program.rest_of_output(), output);
        EXPECT_EQ(program.error_output(), error);
    }
};

// A test that dies (a crash, CTest's time limit) must not leave its programs running: here a
// child stands in for the test, starts a receiver and dies without a word.
TEST_F(Broadcast, ReceiverEndsWithADeadTest)
{
    // Carries the receiver's process id from the child, whose memory the test cannot see after the
    // fork.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        auto receiver = start_receiver();
        pid_t pid = receiver->pid();
        (void)!write(ends[1], &pid, sizeof pid);
        _exit(0); // no destructor runs
    }
    // With the test's own copy of the write end closed, a child that dies before writing makes the
    // read below return 0 instead of blocking for good.
    close(ends[1]);
    pid_t receiver = -1;
    ASSERT_EQ(read(ends[0], &receiver, sizeof receiver), static_cast<ssize_t>(sizeof receiver));
    close(ends[0]);
    int status = 0;
    // Once the child is reaped it is certainly dead, so the polling below measures only how long
    // the receiver outlives it.
    ASSERT_EQ(waitpid(test, &status, 0), test);
    std::string state;
    // Polls for about one second, 500 rounds of 2 ms. Signal 0 delivers nothing and only asks
    // whether the process exists; a zombie still counts as existing, which is why the state is
    // read as well.
    for (int i = 0; i < 500 && kill(receiver, 0) == 0; ++i) {
        std::ifstream stat("/proc/" + std::to_string(receiver) + "/stat");
        std::string pid;
        std::string name;
        // The state is the third field of the stat line. Splitting at white space finds it as long
        // as the program name in the second field holds no space.
        stat >> pid >> name >> state;
        if (state == "Z") {
            break; // ended, and not yet reaped by its new parent
        }
        usleep(2000);
    }
    EXPECT_TRUE(kill(receiver, 0) != 0 || state == "Z") << "the receiver outlived its test";
}

TEST_F(Broadcast, NoRouteOnlyLoopback)
{
    test_program sender(launch{.path = program("broadcast_sender")}, this_build());
    expect_run(sender, 1, "", "sendto error: Network is unreachable\n");
}

TEST_F(Broadcast, OneHost)
{
    // This namespace is the host; the far end of its link is a second one, where a test socket
    // sees what goes over the wire.
    int wire = bridged_host();
    ASSERT_GE(wire, 0);
    std::unique_ptr<udp_peer> far;
    // A socket belongs to the network namespace it was created in, so the peer is built inside the
    // far one and can be used from here afterwards.
    ASSERT_TRUE(in_namespace(wire, [&] { far = std::make_unique<udp_peer>("0.0.0.0", 8000); }));

    auto receiver = start_receiver();
    test_program sender(launch{.path = program("broadcast_sender")}, this_build());
    expect_run(sender, 0, sent_line);
    // The sending host gets its own broadcast too: this receiver shares the sender's namespace.
    expect_run(*receiver, 0, received_line(message));

    auto seen = far->receive();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->bytes, message) << "exactly the 31 characters, no zero byte";
    // Nine characters cover the address and the colon; the sender's port after them is left out of
    // the comparison.
    EXPECT_EQ(text_of(seen->from).substr(0, 9), "10.0.0.1:");
}

TEST_F(Broadcast, OneNetwork)
{
    int hosts[] = {new_host(), new_host(), new_host()};
    make_bridge();
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(hosts[i], 0);
        join_bridge(hosts[i], i + 1);
    }
    // Both receivers are bound before the one send, which has to reach them both.
    auto first = start_receiver(hosts[1]);
    auto second = start_receiver(hosts[2]);
    test_program sender(launch{.path = program("broadcast_sender"), .netns_fd = hosts[0]},
                        this_build());
    expect_run(sender, 0, sent_line);
    expect_run(*first, 0, received_line(message));
    expect_run(*second, 0, received_line(message));
}

// Without the broadcast permission, which the sender does not check, its send is refused.
TEST_F(Broadcast, SenderWithoutPermission)
{
    // The bridge gives the sender a route. Without one the send would fail with "Network is
    // unreachable", as in NoRouteOnlyLoopback, and the missing permission would not show.
    ASSERT_GE(bridged_host(), 0);
    test_program sender(
        launch{.path = program("broadcast_sender"), .refuse = refusal{"setsockopt", EPERM}},
        this_build());
    // This text is EACCES, from sendto itself; the injected EPERM would read "Operation not
    // permitted".
    expect_run(sender, 1, "", "sendto error: Permission denied\n");
}

struct straight {
    const char* name;
    std::string datagram;
    std::string printed;
};

// gtest calls this to describe a row; otherwise it would dump the bytes of the struct.
void PrintTo(const straight& row, std::ostream* out) { *out << row.name; }

// The row with a zero byte gives its length, 7, because a string built from the bare literal would
// stop at "abc" and never send the rest.
const straight straight_datagrams[] = {
    // On x86-64 the single character with code 1; on a big-endian host, whose 1 begins with a
    // zero byte, nothing.
    {"number_1", number_bytes(1), number_bytes(1).substr(0, number_bytes(1).find('\0'))},
    {"stops_at_a_zero_byte", std::string("abc\0xyz", 7), "abc"},
    {"empty", "", ""},
    {"cut_to_1024", std::string(2000, 'q'), std::string(1024, 'q')},
};

class BroadcastStraight : public Broadcast, public testing::WithParamInterface<straight> {};

TEST_P(BroadcastStraight, ReceiverPrintsIt)
{
    auto receiver = start_receiver();
    udp_peer client;
    client.send_to(endpoint("127.0.0.1", 8000), GetParam().datagram);
    expect_run(*receiver, 0, received_line(GetParam().printed));
    // The receiver has already ended here, so a short wait is enough: any answer would have been
    // sent by now.
    EXPECT_FALSE(client.receive(50ms)) << "the receiver answers nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastStraight, testing::ValuesIn(straight_datagrams),
                         [](const auto& row) { return std::string(row.param.name); });

// A datagram to the all-hosts group, 224.0.0.1:8000, from a second host is no announcement: the
// receiver keeps waiting, and prints the next datagram sent to it.
TEST_F(Broadcast, ReceiverTakesNothingSentToAGroup)
{
    if (emulated()) {
        GTEST_SKIP() << "qemu-user passes no IP_MULTICAST_ALL to the kernel, so group traffic "
                        "reaches a program under it";
    }
    auto client = peer_on_linked_host();
    ASSERT_TRUE(client);
    auto receiver = start_receiver();
    client->send_to(endpoint("224.0.0.1", 8000), "to the group");
    // A receiver that took the group datagram would print it and end, so still running shows it
    // was passed over.
    EXPECT_TRUE(receiver->still_running_after(300ms)) << "it took a datagram sent to a group";
    client->send_to(endpoint("10.0.0.1", 8000), "hello");
    expect_run(*receiver, 0, received_line("hello"));
}

class BroadcastPortHeld : public Broadcast, public testing::WithParamInterface<const char*> {};

TEST_P(BroadcastPortHeld, ReceiverFailsAtBind)
{
    test_program holder(launch{.path = program(GetParam())}, this_build());
    // The holder must own the port first, or the receiver under test could win it.
    ASSERT_TRUE(wait_until_port_bound(holder.pid()));
    // Launched directly, not through start_receiver, which would wait for a bind that is meant to
    // fail.
    test_program receiver(launch{.path = program("broadcast_receiver")}, this_build());
    expect_run(receiver, 1, "", "bind error: Address already in use\n");
}

INSTANTIATE_TEST_SUITE_P(Holders, BroadcastPortHeld,
                         testing::Values("phrase_server", "broadcast_receiver"));

// One system call made to fail with a chosen errno, and the line the program must then print. A
// refusal can also name a level and an option, to pick out one setsockopt call.
struct failure {
    const char* name;
    const char* program;
    refusal refused;
    std::string error;
};

void PrintTo(const failure& row, std::ostream* out) { *out << row.name; }

class BroadcastFailure : public Broadcast, public testing::WithParamInterface<failure> {};

TEST_P(BroadcastFailure, ReportsAndEnds)
{
    test_program program_run(
        launch{.path = program(GetParam().program), .refuse = GetParam().refused}, this_build());
    expect_run(program_run, 1, "", GetParam().error);
}

// Each expected line is the name of the call followed by the system's text for the injected errno,
// so EACCES gives "Permission denied" and EPERM "Operation not permitted".
INSTANTIATE_TEST_SUITE_P(Calls, BroadcastFailure,
                         testing::Values(failure{"sender_socket",
                                                 "broadcast_sender",
                                                 {"socket", EACCES},
                                                 "socket error: Permission denied\n"},
                                         failure{"receiver_socket",
                                                 "broadcast_receiver",
                                                 {"socket", EACCES},
                                                 "socket error: Permission denied\n"},
                                         failure{"receiver_setsockopt",
                                                 "broadcast_receiver",
                                                 {"setsockopt", EINVAL},
                                                 "setsockopt error: Invalid argument\n"},
                                         failure{
                                             "receiver_group_option",
                                             "broadcast_receiver",
                                             {"setsockopt", EINVAL, IPPROTO_IP, IP_MULTICAST_ALL},
                                             "setsockopt error: Invalid argument\n"},
                                         failure{"receiver_reuse_option",
                                                 "broadcast_receiver",
                                                 {"setsockopt", EPERM, SOL_SOCKET, SO_REUSEADDR},
                                                 "setsockopt error: Operation not permitted\n"},
                                         failure{"receiver_recvfrom",
                                                 "broadcast_receiver",
                                                 {"recvfrom", EBADF},
                                                 "recvfrom error: Bad file descriptor\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
