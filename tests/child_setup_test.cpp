// A program's start as the harness makes it: a step of the child's set-up that fails is told to
// the caller as that step, never taken for an exit status of the program's.

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

class ChildSetup : public network_test {};

TEST_F(ChildSetup, AFailedStepIsNoStatusOfTheProgram)
{
    // No network namespace: setns refuses it.
    const int not_a_namespace = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(not_a_namespace, 0);
    try {
        test_program program(launch{.path = "/bin/true", .netns_fd = not_a_namespace},
                             this_build());
        ADD_FAILURE() << "started, ending with " << describe(program.wait().value_or(-1));
    } catch (const std::runtime_error& failed) {
        EXPECT_STREQ(failed.what(), "starting /bin/true: setns: Invalid argument");
    }
    close(not_a_namespace);
}

TEST_F(ChildSetup, AProgramThatCannotBeRunEndsAsAShellSays)
{
    test_program program(launch{.path = "/nonexistent/program", .out = output_to::file},
                         this_build());
    const auto status = program.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(exited_with(*status, 127)) << describe(*status);
}

} // namespace
