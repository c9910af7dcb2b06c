#include "check/harness/forked_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

forked_child::forked_child(forked_child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pid_fd_(std::move(other.pid_fd_)), status_(other.status_)
{
}

forked_child& forked_child::operator=(forked_child&& other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        pid_fd_ = std::move(other.pid_fd_);
        status_ = other.status_;
    }
    return *this;
}

forked_child::~forked_child() { kill_and_reap(); }

std::optional<int> forked_child::wait(std::chrono::milliseconds limit)
{
    if (status_ || pid_ <= 0) {
        return status_;
    }
    pollfd ended{pid_fd_.get(), POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(limit.count())) > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
    }
    return status_;
}

int forked_child::kill_and_reap()
{
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return status_.value_or(0);
}

forked_child fork_planned_child(const child_plan& plan, const std::string& what)
{
    // Its write end closes when the child execs: this returns only then, with the program in
    // place, so that what a caller reads of it in /proc (its network namespace above all) is no
    // longer the caller's own, as it is between fork and setns.
    pipe_ends errors;
    if (!open_pipe(errors, O_CLOEXEC)) {
        throw std::runtime_error(what + ": pipe2: " + std::strerror(errno));
    }
    const pid_t parent = getpid();
    forked_child child;
    child.pid_ = fork();
    if (child.pid_ < 0) {
        throw std::runtime_error(what + ": fork: " + std::strerror(errno));
    }
    if (child.pid_ == 0) {
        become_planned_child(plan, parent, errors.write.get());
    }
    errors.write.reset();
    // Taken before the child can end: a pid is not reused until it is reaped.
    child.pid_fd_.reset(static_cast<int>(syscall(SYS_pidfd_open, child.pid_, 0)));
    const int watched = errno;
    const std::string failed = child_setup_failure(errors.read.get());
    if (!failed.empty()) {
        throw std::runtime_error(what + ": " + failed);
    }
    if (!child.pid_fd_.is_open()) {
        throw std::runtime_error(what + ": pidfd_open: " + std::strerror(watched));
    }
    return child;
}
