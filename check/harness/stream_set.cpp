/*
 * Opens a program's standard streams as the chosen kind of output needs, and works the handle's
 * side of them. The constructor makes both ends; once the program has its own,
 * let_go_of_the_programs_ends() must drop the copies here, or a pipe would never read as ended.
 * Ptys, pipes and sockets are read through pump(), which gathers what is kept in pending_ and
 * counts the rest in dropped_, and the reading methods hand out from there. A file is read by
 * offset instead, and standard error is a file whatever the output is.
 */
#include "check/harness/stream_set.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "check/harness/call_failed.hpp"
#include "check/harness/start_policy.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

descriptor memory_file(const char* name)
{
    descriptor fd(memfd_create(name, MFD_CLOEXEC));
    if (!fd.is_open()) {
        fail("memfd_create");
    }
    return fd;
}

} // namespace

stream_set::stream_set(const streams_wanted& wanted, std::size_t kept) : kept_(kept)
{
    // A terminal counts as a pty too and a socket as a pipe too, so later tests of pty_ and pipe_
    // cover both kinds.
    terminal_ = wanted.out == output_to::terminal;
    pty_ = wanted.out == output_to::pty || terminal_;
    socket_ = wanted.out == output_to::socket;
    pipe_ = wanted.out == output_to::pipe || socket_;
    if (pipe_) {
        int ends[2];
        if (socket_ ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0
                    : pipe2(ends, O_CLOEXEC) < 0) {
            fail("pipe2 or socketpair");
        }
        out_.reset(ends[0]);
        programs_out_.reset(ends[1]);
        if (wanted.pipe_bytes != 0 && !socket_ &&
            fcntl(programs_out_.get(), F_SETPIPE_SZ, static_cast<int>(wanted.pipe_bytes)) < 0) {
            fail("F_SETPIPE_SZ");
        }
        // pump() reads until nothing is left; a blocking read would hang there once the stream is
        // drained.
        fcntl(out_.get(), F_SETFL, O_NONBLOCK);
        if (socket_) {
            shutdown(out_.get(), SHUT_WR); // the handle only reads, as journald does
        }
    } else if (pty_) {
        out_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!out_.is_open() || grantpt(out_.get()) < 0 || unlockpt(out_.get()) < 0) {
            fail("posix_openpt");
        }
        programs_out_.reset(open(ptsname(out_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!programs_out_.is_open()) {
            fail("open pty slave");
        }
        // Raw mode turns off echo and the change of "\n" to "\r\n"; a terminal keeps both.
        if (!terminal_) {
            termios mode{};
            tcgetattr(programs_out_.get(), &mode);
            cfmakeraw(&mode);
            tcsetattr(programs_out_.get(), TCSANOW, &mode);
        }
        fcntl(out_.get(), F_SETFL, O_NONBLOCK);
    } else if (wanted.out == output_to::full) {
        out_.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
        if (!out_.is_open()) {
            fail("open /dev/full");
        }
        full_ = true;
    } else {
        out_ = memory_file("stdout");
    }
    // A file does not fill up as a pipe does, so a program that writes many errors is not held up
    // while nobody reads them.
    err_ = memory_file("stderr");
    if (wanted.stdin_pipe && !terminal_) {
        pipe_ends ends;
        if (!open_pipe(ends, O_CLOEXEC)) {
            fail("pipe2");
        }
        programs_in_ = std::move(ends.read);
        in_ = std::move(ends.write);
    }
}

int stream_set::program_input() const
{
    return terminal_ ? programs_out_.get() : programs_in_.get();
}

int stream_set::program_output() const { return pipe_ || pty_ ? programs_out_.get() : out_.get(); }

void stream_set::let_go_of_the_programs_ends()
{
    // While this copy is open the socket does not read as ended, even after the program exits;
    // read_to_end() closes it first.
    if (socket_) {
        program_end_ = std::move(programs_out_);
    }
    programs_out_.reset();
    programs_in_.reset();
}

void stream_set::pump(std::chrono::milliseconds limit)
{
    // Waits once, up to `limit`, then takes all that is there. A timeout or an interrupted poll
    // just adds nothing, so callers compare sizes or look at ended_ to learn what happened.
    pollfd ready{out_.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            // A pipe whose program has closed it, or a pty whose every slave is closed (EIO):
            // nothing more is coming.
            ended_ = ended_ || n == 0 || (n < 0 && errno == EIO && pty_);
            return;
        }
        const auto got = static_cast<std::size_t>(n);
        // Bytes already handed out use up the limit too. With kept_ 10, 4 pending and 3 handed
        // out, there is room for 3: of 5 bytes read, 3 are taken and 2 counted as dropped.
        const std::size_t taken =
            kept_ == 0 ? got : std::min(got, kept_ - std::min(kept_, pending_.size() + handed_));
        pending_.append(buffer, taken);
        dropped_ += got - taken;
    }
}

std::string stream_set::hand_out_pending()
{
    std::string out = std::exchange(pending_, {});
    // Counted before the note on dropped bytes is added, so that the note does not use up the
    // limit.
    handed_ += out.size();
    if (dropped_ != 0) {
        out += more_bytes(std::exchange(dropped_, 0));
    }
    return out;
}

std::optional<std::string> stream_set::read_line(std::chrono::milliseconds limit)
{
    auto deadline = clock_type::now() + limit;
    for (;;) {
        // Looked for before any waiting: a line that came along with an earlier one is returned
        // even with a limit of 0. Without a newline the bytes stay in pending_ for a later read.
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
        // An ended program may have left output still to be read, so the end counts only once a
        // pump brings nothing new.
        std::size_t before = pending_.size();
        pump(left);
        if (pending_.size() == before && (program_ended_ || ended_)) {
            return std::nullopt; // ended, and nothing more is coming
        }
    }
}

std::string stream_set::read_available(std::chrono::milliseconds quiet)
{
    for (;;) {
        std::size_t before = pending_.size();
        // The wait starts anew whenever something came, so a program that writes steadily keeps
        // this going well past `quiet`.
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

std::string stream_set::rest_of_output()
{
    if (full_) {
        return {}; // nothing written there is kept
    }
    if (!pty_ && !pipe_) {
        // file_read_ moves on with each call, so a second call gives only what was written since.
        return read_file_from(out_.get(), file_read_, kept_);
    }
    return read_available(50ms);
}

std::optional<std::string> stream_set::read_to_end(std::chrono::milliseconds limit)
{
    program_end_.reset(); // or the end would never come
    auto deadline = clock_type::now() + limit;
    while (!ended_) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left <= 0ms) {
            // What has come so far stays in pending_, and a later call can still hand it out.
            return std::nullopt;
        }
        pump(left);
    }
    return hand_out_pending();
}

void stream_set::write_input(std::string_view bytes)
{
    // A pty without a stdin pipe takes its input at the master, as if it were typed.
    const int fd = pty_ && !in_.is_open() ? out_.get() : in_.get();
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // The pty's master is non-blocking and says EAGAIN while its input is full; the same
            // bytes are then tried again.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == EPIPE) {
                return; // the program has ended, and the rest would never be read
            }
            fail("write to the program's input");
        }
        // A write may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void stream_set::close_input() { in_.reset(); }

void stream_set::close_output()
{
    // A pty or a file stays open, so the call changes nothing for them.
    if (pipe_) {
        out_.reset();
    }
}

std::size_t stream_set::output_file_size() const
{
    struct stat about {};
    return fstat(out_.get(), &about) == 0 ? static_cast<std::size_t>(about.st_size) : 0;
}

std::string stream_set::error_output() const
{
    // A fresh offset for each call: the text is given from its start every time, unlike
    // rest_of_output() on a file.
    std::size_t from = 0;
    return read_file_from(err_.get(), from, kept_);
}
