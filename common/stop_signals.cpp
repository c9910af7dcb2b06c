#include "common/stop_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

// The handler may flush stdout only while the server blocks in its receive (`receiving`): then
// no stdio call is under way, and fflush from the handler is safe. At any other moment it only
// records the signal (`pending`), and receive_logged acts on it before the server waits again.
//
// A write-out can block for as long as a stalled reader of a pipe takes nothing, and so can a log
// write of the server's own. A second stop signal then ends the server at once, by its default
// action (the operator's Ctrl-C twice); while the log can be written, it joins the first.

namespace {

constexpr std::array stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receiving = 0;
// The first stop signal, from its arrival until the server has ended by it.
volatile std::sig_atomic_t pending = 0;
sigset_t stop_set;

[[noreturn]] void die_by(int sig)
{
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    // Inside a handler the signal is blocked: it ends the process as soon as it is let through.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig); // not reached: the default action of these signals ends the process
}

[[noreturn]] void stop(int sig)
{
    pending = sig;
    // Inside the handler the stop signals are blocked; a second one must get through the flush.
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
    std::fflush(stdout);
    die_by(sig);
}

// Whether a write to standard output would go through now. A regular file, a terminal and a pipe
// with room always can; a full pipe (a stalled reader) or a terminal stopped by Ctrl-S cannot.
// An error or a hang-up counts as writable: the write would not wait for anybody.
bool log_can_take_bytes()
{
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) != 0;
}

void on_stop_signal(int sig)
{
    if (pending) {
        if (!log_can_take_bytes()) {
            die_by(sig);
        }
        return; // the stop under way writes out the log and ends the server
    }
    if (receiving) {
        stop(sig);
    }
    pending = sig;
}

ssize_t receive(int fd, msghdr* message, int flags)
{
    // recvmsg writes back into the header only on success: a retry starts from the same one.
    ssize_t n = 0;
    do {
        n = recvmsg(fd, message, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

void flush_log_on_stop()
{
    sigemptyset(&stop_set);
    for (int sig : stop_signal_numbers) {
        sigaddset(&stop_set, sig);
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // The handler's checks are not interrupted by another stop signal.
    action.sa_mask = stop_set;
    // A log write that a recorded signal interrupts must go on, not fail with EINTR and lose
    // the lines it held.
    action.sa_flags = SA_RESTART;
    for (int sig : stop_signal_numbers) {
        // A signal ignored at start (nohup, a background job) stays ignored. The results are
        // not checked: with a valid signal number and a valid action these calls cannot fail.
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
        }
    }
}

// Each step is in this order for a reason:
// 1. A stop recorded while the server printed is acted on first, or a busy server, which never
//    gets to wait, would never act on it.
// 2. Under load the next datagram is already queued: it is taken without writing the log, which
//    then leaves in full blocks as stdio fills them.
// 3. Only when nothing is queued does the log go out, before the wait, so that a reader sees
//    every exchange as soon as the traffic pauses. This write may block on a stalled reader; a
//    stop signal meanwhile is recorded and handled in step 4.
// 4. `receiving` is raised before `pending` is looked at: a signal before the raise was recorded
//    and is seen by the check; one after it finds `receiving` set and stops the server in the
//    handler. The other order leaves a gap where a signal is recorded after the check and the
//    server then blocks with it unhandled. Nothing but the receive runs while `receiving` is set,
//    so the handler's flush never meets a stdio call of the server's.
ssize_t receive_logged(int fd, msghdr* message)
{
    if (pending) {
        stop(pending);
    }
    const msghdr unused = *message;
    ssize_t n = receive(fd, message, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return n;
    }
    *message = unused;
    // The result is not checked: a log that cannot be written is stdio's to keep or drop, as it
    // would be at any other write, and the server goes on serving.
    std::fflush(stdout);

    receiving = 1;
    // Neither the compiler nor anything else may move the server's printing past this point.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pending) {
        stop(pending);
    }
    n = receive(fd, message, 0);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    receiving = 0;
    return n;
}
