// The count of written bytes that the stop's looks compare (common/stop_signals): the kernel's
// own, read digit by digit inside a signal handler, where no stdio may be used.

#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/stop_signals.hpp"

namespace {

// wchar as /proc/self/io gives it, read the plain way; -1 where there is none.
long long wchar_of_proc()
{
    std::ifstream io("/proc/self/io");
    std::string label;
    long long value = -1;
    while (io >> label) {
        if (label == "wchar:" && io >> value) {
            return value;
        }
    }
    return -1;
}

TEST(BytesWritten, IsTheKernelsCount)
{
    if (wchar_of_proc() < 0) {
        GTEST_SKIP() << "this kernel keeps no count of written bytes (/proc/self/io)";
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    // Enough for a count of several digits, each of which must be read.
    const std::string bytes(123'456, 'x');
    ASSERT_EQ(write(null, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const long long before = bytes_written();
    EXPECT_EQ(before, wchar_of_proc());
    ASSERT_EQ(write(null, bytes.data(), 1000), 1000);
    EXPECT_EQ(bytes_written() - before, 1000);
    close(null);
}

} // namespace
