#include "common/standard_streams.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

bool open_standard_descriptors()
{
    // Every descriptor open() returns while 0, 1 or 2 is closed is one of those: the lowest free
    // number. The first number above 2 means all three are open, and it is closed again.
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0) {
            return false;
        }
        if (fd > STDERR_FILENO) {
            close(fd);
            return true;
        }
    }
}

bool standard_output_written()
{
    // A write that failed earlier dropped its bytes and left only the flag; the final write-out
    // may well succeed after it, so the flag is read first.
    const bool lost_earlier = std::ferror(stdout) != 0;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (closed && !lost_earlier) {
        return true;
    }
    if (closed) {
        // The system's text for that earlier failure is gone with its errno; EIO is its generic
        // one.
        errno = EIO;
    }
    return false;
}
