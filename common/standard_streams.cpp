#include "common/standard_streams.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

bool open_standard_descriptors()
{
    // Only a descriptor that is closed gets /dev/null, as gnulib's stdopen does: with all three
    // open nothing is opened, so a program also starts where there is no /dev/null (a chroot).
    // Taken in order, each open() returns the lowest free number, which is the one just found
    // closed. Read-only for all three, as stdopen opens an output: a write to a closed standard
    // output or error then fails, and a result that nobody can see is reported as lost, not as
    // success; standard input reads as its end.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        if (open("/dev/null", O_RDONLY) < 0) {
            return false;
        }
    }
    return true;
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
        // That earlier failure's errno is gone: none is made up, and the report is the label
        // alone, as close_stdout's "write error".
        errno = 0;
    }
    return false;
}
