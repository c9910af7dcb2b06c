// The units' readiness check, systemd/wait-for-port-8000 MAINPID: it returns once a socket of its
// own user holds UDP port 8000, fails at once when the server has ended, and fails within its
// five seconds when the port never comes, so that a start that cannot succeed does not hang.

#include <chrono>
#include <csignal>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

const std::string script = SOURCE_DIR "/systemd/wait-for-port-8000";

class WaitForPort : public network_test {};

TEST_F(WaitForPort, ReturnsOnceThePortIsHeld)
{
    udp_peer server("0.0.0.0", 8000); // a socket of this user's, as the server's is its unit's
    test_program wait(launch{.path = script, .arguments = {std::to_string(getpid())}},
                      this_build());
    auto status = wait.wait(5s);
    ASSERT_TRUE(status) << "still waiting with the port held";
    EXPECT_TRUE(exited_with(*status, 0)) << describe(*status);
}

TEST_F(WaitForPort, FailsAtOnceWhenTheServerHasEnded)
{
    test_program gone(launch{.path = "/bin/true"}, this_build());
    ASSERT_TRUE(gone.wait());
    const auto started = std::chrono::steady_clock::now();
    test_program wait(launch{.path = script, .arguments = {std::to_string(gone.pid())}},
                      this_build());
    auto status = wait.wait(5s);
    ASSERT_TRUE(status) << "still waiting for a server that has ended";
    EXPECT_TRUE(exited_with(*status, 1)) << describe(*status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A server that runs but never binds: the check gives up after its five seconds, not later.
TEST_F(WaitForPort, GivesUpWithinItsBound)
{
    test_program waiting(launch{.path = "/bin/sleep", .arguments = {"60"}}, this_build());
    test_program wait(launch{.path = script, .arguments = {std::to_string(waiting.pid())}},
                      this_build());
    EXPECT_TRUE(wait.still_running_after(3s)) << "gave up before its five seconds";
    auto status = wait.wait(10s);
    ASSERT_TRUE(status) << "still waiting 13 s after the start";
    EXPECT_TRUE(exited_with(*status, 1)) << describe(*status);
}

} // namespace
