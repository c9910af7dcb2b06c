// A descriptor owned: closed when its owner goes, moved but never copied, so that no way out of a
// function, a throw included, leaves one open.
#pragma once

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // errno as it was: a descriptor that goes on a way out keeps the error being reported.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            const int error = errno;
            close(fd_);
            errno = error;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The two ends of a pipe.
struct pipe_ends {
    descriptor read;
    descriptor write;
};

// A pipe of pipe2's with `flags`; false, errno set, where none could be made.
inline bool open_pipe(pipe_ends& ends, int flags)
{
    int fds[2];
    if (pipe2(fds, flags) != 0) {
        return false;
    }
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
    return true;
}
