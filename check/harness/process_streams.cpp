// The handle's side of a running program's streams: reading what it wrote within what is kept,
// writing to its input, and writing beside it into its own output (for tests).

#include "check/harness/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/harness/call_failed.hpp"
#include "check/harness/start_policy.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

} // namespace

void process::pump(std::chrono::milliseconds limit)
{
    pollfd ready{out_fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            // A pipe whose program has closed it, or a pty whose every slave is closed (EIO):
            // nothing more is coming.
            ended_ = ended_ || n == 0 || (n < 0 && errno == EIO && pty_);
            return;
        }
        const auto got = static_cast<std::size_t>(n);
        const std::size_t taken =
            kept_ == 0 ? got : std::min(got, kept_ - std::min(kept_, pending_.size() + handed_));
        pending_.append(buffer, taken);
        dropped_ += got - taken;
    }
}

std::string process::hand_out_pending()
{
    std::string out = std::exchange(pending_, {});
    handed_ += out.size();
    if (dropped_ != 0) {
        out += more_bytes(std::exchange(dropped_, 0));
    }
    return out;
}

std::optional<std::string> process::read_line(std::chrono::milliseconds limit)
{
    auto deadline = clock_type::now() + limit;
    for (;;) {
        auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            handed_ += line.size();
            return line;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        std::size_t before = pending_.size();
        pump(left);
        if (pending_.size() == before && (status_ || ended_)) {
            return std::nullopt; // ended, and nothing more is coming
        }
    }
}

std::string process::read_available(std::chrono::milliseconds quiet)
{
    for (;;) {
        std::size_t before = pending_.size();
        pump(quiet);
        if (pending_.size() == before && dropped_ == 0) {
            break;
        }
        if (pending_.size() == before) {
            // Nothing more is kept; what keeps coming is only counted, for as long as it comes.
            const std::size_t counted = dropped_;
            pump(quiet);
            if (dropped_ == counted) {
                break;
            }
        }
    }
    return hand_out_pending();
}

std::string process::rest_of_output()
{
    if (full_) {
        return {}; // nothing written there is kept
    }
    if (!pty_ && !pipe_) {
        return read_file_from(out_fd_, file_read_, kept_);
    }
    return read_available(50ms);
}

std::optional<std::string> process::read_to_end(std::chrono::milliseconds limit)
{
    if (program_end_ >= 0) {
        close(program_end_); // or the end would never come
        program_end_ = -1;
    }
    auto deadline = clock_type::now() + limit;
    while (!ended_) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        pump(left);
    }
    return hand_out_pending();
}

namespace {

// A file description of the test's own for the program's standard output, a pipe, so that the
// program's stays blocking; for a socket, the test's copy of the program's end.
int writer_beside(pid_t pid, int socket_end)
{
    if (socket_end >= 0) {
        return socket_end;
    }
    std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    return fd;
}

} // namespace

std::string process::fill_output(std::size_t writes, std::size_t size) const
{
    int fd = writer_beside(pid_, program_end_);
    std::string line(size - 1, 'x');
    line += '\n';
    std::string written;
    for (std::size_t i = 0; i < writes; ++i) {
        // A socket's send need not wait either, without touching the program's description.
        ssize_t n = fd == program_end_ ? send(fd, line.data(), line.size(), MSG_DONTWAIT)
                                       : write(fd, line.data(), line.size());
        if (n <= 0) {
            break;
        }
        written.append(line, 0, static_cast<std::size_t>(n));
    }
    if (fd != program_end_) {
        close(fd);
    }
    return written;
}

bool process::output_polls_writable() const
{
    int fd = writer_beside(pid_, program_end_);
    pollfd out{fd, POLLOUT, 0};
    bool writable = poll(&out, 1, 0) > 0 && (out.revents & POLLOUT) != 0;
    if (fd != program_end_) {
        close(fd);
    }
    return writable;
}

void process::write_input(std::string_view bytes)
{
    int fd = pty_ && in_fd_ < 0 ? out_fd_ : in_fd_;
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == EPIPE) {
                return; // the program has ended, and the rest would never be read
            }
            fail("write to the program's input");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void process::close_input()
{
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

void process::close_output()
{
    if (pipe_ && out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

std::size_t process::output_file_size() const
{
    struct stat about {};
    return fstat(out_fd_, &about) == 0 ? static_cast<std::size_t>(about.st_size) : 0;
}

std::string process::error_output() const
{
    std::size_t from = 0;
    return read_file_from(err_fd_, from, kept_);
}
