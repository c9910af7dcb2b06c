#include "common/stop_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// The handler makes no stdio call at all. A signal that comes while the server blocks in its
// receive (`receiving`) ends it at once: the log was written out just before that wait, so
// nothing is left to write. A signal at any other moment is only recorded (`pending`), and
// receive_logged writes out the log and ends the server by it before the server waits again.
//
// That write-out can block for as long as the log's reader takes nothing, and so can a log
// write of the server's own. A further stop signal then ends the server at once, by the first
// one (the operator's Ctrl-C twice); while the log can still take bytes, it joins the first stop,
// and every line printed reaches the log. Having joined, it stays in force: the log may fill and
// block at any later write, so a timer then looks again every tenth of a second, and a log that
// has stalled ends the server by the first signal at that tick.

namespace {

constexpr std::array stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receiving = 0;
// The first stop signal, from its arrival until the server has ended by it.
volatile std::sig_atomic_t pending = 0;
// The further stop's timer, made at the start: timer_settime may be called in a handler,
// timer_create may not. Its signal is SIGALRM; unusable where the timer could not be made.
timer_t recheck{};
bool recheck_made = false;

// Async-signal-safe: called from the handler as well.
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

// Outside the handler only, where no stdio call of the server's is under way.
[[noreturn]] void stop(int sig)
{
    // The result is not checked: the server ends by the signal either way.
    std::fflush(stdout);
    die_by(sig);
}

// A socket option of standard output, or -1 where it has none (not a socket). Async-signal-safe.
int stdout_option(int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    return getsockopt(STDOUT_FILENO, SOL_SOCKET, name, &value, &size) == 0 ? value : -1;
}

// Whether a write to standard output would wait for a reader now, rather than take at least one
// byte. Async-signal-safe (getsockopt, ioctl and poll are system calls alone).
// - An AF_UNIX stream socket (the journal's stdout stream): a write waits while the bytes it has
//   sent and the reader has not taken fill its send buffer (SIOCOUTQ against SO_SNDBUF, the very
//   test the kernel makes). poll cannot say this: it reports such a socket writable only while
//   less than a quarter of that buffer is in use, though writes go on until it is full.
// - A pipe: poll reports it writable while one of its pages is free, and a write then goes on.
//   When poll calls it full, a small write may still merge into the last page, so a pipe counts
//   as stalled a little early, never late.
// - A terminal: poll reports whether the driver has room; one stopped by Ctrl-S has none.
// - A regular file, /dev/null, and a descriptor in error or hung up: always writable, since the
//   write would not wait for anybody.
bool log_would_block()
{
    if (stdout_option(SO_DOMAIN) == AF_UNIX && stdout_option(SO_TYPE) == SOCK_STREAM) {
        const int room = stdout_option(SO_SNDBUF);
        int queued = 0;
        if (room >= 0 && ioctl(STDOUT_FILENO, SIOCOUTQ, &queued) == 0) {
            return queued >= room;
        }
    }
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 0;
}

// Every tenth of a second from the first further stop signal on, until the server has ended.
// Async-signal-safe (timer_settime is).
void keep_checking_the_log()
{
    if (!recheck_made) {
        return;
    }
    constexpr timespec tenth{0, 100'000'000};
    const itimerspec every_tenth{tenth, tenth};
    timer_settime(recheck, 0, &every_tenth, nullptr);
}

void on_stop_signal(int sig)
{
    const int saved = errno;
    if (pending == 0) {
        pending = sig;
        if (receiving) {
            die_by(sig);
        }
    } else if (log_would_block()) {
        die_by(pending);
    } else {
        keep_checking_the_log();
    }
    // Otherwise the stop under way writes out the log and ends the server by the first signal;
    // an interrupted log write goes on (SA_RESTART).
    errno = saved;
}

// The timer's tick, once a further stop signal has joined the stop under way.
void on_recheck(int /*sig*/)
{
    const int saved = errno;
    if (pending != 0 && log_would_block()) {
        die_by(pending);
    }
    errno = saved;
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
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // The handlers' checks are not interrupted by another stop signal, nor by the timer's.
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signal_numbers) {
        sigaddset(&action.sa_mask, sig);
    }
    sigaddset(&action.sa_mask, SIGALRM);
    // A log write that a recorded signal interrupts must go on, not fail with EINTR and lose
    // the lines it held.
    action.sa_flags = SA_RESTART;

    struct sigaction tick = action;
    tick.sa_handler = on_recheck;
    sigevent alarm_signal{};
    alarm_signal.sigev_notify = SIGEV_SIGNAL;
    alarm_signal.sigev_signo = SIGALRM;
    // Where no timer can be made (none left under a limit), a further signal that finds the log
    // writable only joins the stop, as it always did.
    recheck_made = sigaction(SIGALRM, &tick, nullptr) == 0 &&
                   timer_create(CLOCK_MONOTONIC, &alarm_signal, &recheck) == 0;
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
    ssize_t n = receive(fd, message, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return n;
    }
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
