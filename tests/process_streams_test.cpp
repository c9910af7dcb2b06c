// A program's output as the harness hands it out: only as much as is kept, counted from the first
// byte whichever way it was read (lines first, then the rest), and the rest said as a count.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "check/harness/process.hpp"
#include "tests/fixture/netns.hpp"
#include "tests/fixture/programs.hpp"

namespace {

using namespace std::chrono_literals;

class ProcessStreams : public network_test {};

TEST_F(ProcessStreams, KeepsTheSameBytesWhateverReadThem)
{
    start_policy keeping = this_build();
    keeping.kept = 100;
    // Two lines, read as lines; then, once they are handed out, 28 more of 7 bytes each.
    test_program program(
        launch{.path = "/bin/sh",
               .arguments = {"-c", "printf 'line01\\nline02\\n'; sleep 0.5; "
                                   "for n in $(seq 3 30); do printf 'line%02d\\n' $n; "
                                   "done"}},
        keeping);
    std::string all;
    while (all.size() < 14) {
        auto got = program.read_line(5s);
        ASSERT_TRUE(got) << "no line within 5 s, after: " << all;
        all += *got;
    }
    ASSERT_TRUE(program.wait(10s));
    all += program.rest_of_output();
    std::string printed;
    for (int n = 1; n <= 30; ++n) {
        printed += "line" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\n";
    }
    EXPECT_EQ(all, printed.substr(0, 100) + "… 110 more bytes\n");
}

} // namespace
