#include "common/stop_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The handler makes no stdio call at all. A signal that comes while the server blocks in its
// receive (`receiving`) ends it at once: the log was written out just before that wait, so
// nothing is left to write. A signal at any other moment is only recorded (`pending`), and
// receive_logged writes out the log and ends the server by it before the server waits again.
//
// That write-out can block for as long as the log's reader takes nothing, and so can a log
// write of the server's own: a further stop signal installs the tick (on_tick), which applies the
// rule stated in stop_signals.hpp. SIGALRM is unblocked at the start, since a blocked mask
// survives exec.

// A write blocked on a full log counts only once it returns, and it returns only once the reader
// has made room. Async-signal-safe (open, read and close).
long long bytes_written()
{
    int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    static constexpr char label[] = "wchar: ";
    const char* at = std::strstr(text, label); // async-signal-safe too
    if (at == nullptr) {
        return -1;
    }
    long long count = 0;
    for (at += sizeof label - 1; *at >= '0' && *at <= '9'; ++at) {
        count = count * 10 + (*at - '0');
    }
    return count;
}

namespace {

constexpr std::array stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receiving = 0;
// The first stop signal, from its arrival until the server has ended by it.
volatile std::sig_atomic_t pending = 0;

// The tick's state, touched only by the handlers, which block each other's signals: no handler
// ever sees another's work half done.
bool ticking = false;
long long last_written = -1; // what the process had written at the last look, or -1: unknown
long long last_queued = -1;  // what the log's reader had not yet taken then, or -1: unknown
// Ticks in a row that found the log full and its reader idle. Three: a reader that the machine
// leaves unscheduled for a tick under load has not stalled.
int idle_ticks = 0;
constexpr int idle_ticks_to_end = 3;

// The stop signals, and `also`, as a set: what each handler blocks while it runs.
sigset_t stop_signals_and(int also)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signal_numbers) {
        sigaddset(&set, sig);
    }
    sigaddset(&set, also);
    return set;
}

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

bool stdout_is_stream_socket()
{
    return stdout_option(SO_DOMAIN) == AF_UNIX && stdout_option(SO_TYPE) == SOCK_STREAM;
}

// Whether a write to standard output would wait for a reader now, rather than take at least one
// byte. Async-signal-safe (getsockopt, ioctl and poll are system calls alone).
// - An AF_UNIX stream socket (the journal's stdout stream): a write waits while the bytes it has
//   sent and the reader has not taken fill its send buffer (SIOCOUTQ against SO_SNDBUF, the very
//   test the kernel makes). poll cannot say this: it reports such a socket writable only while
//   less than a quarter of that buffer is in use, though writes go on until it is full.
// - A pipe: poll reports it writable while one of its pages is free, and a write then goes on.
//   When poll calls it full, a small write may still merge into the last page, so a pipe counts
//   as full a little early, never late.
// - A terminal: poll reports whether the driver has room; one stopped by Ctrl-S has none.
// - A regular file, /dev/null, and a descriptor in error or hung up: always writable, since the
//   write would not wait for anybody.
bool log_would_block()
{
    if (stdout_is_stream_socket()) {
        const int room = stdout_option(SO_SNDBUF);
        int queued = 0;
        if (room >= 0 && ioctl(STDOUT_FILENO, SIOCOUTQ, &queued) == 0) {
            return queued >= room;
        }
    }
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 0;
}

// What standard output holds that its reader has not taken yet: the bytes in a pipe (FIONREAD
// on either end), the send queue of a socket (SIOCOUTQ, in the kernel's own accounting, which
// grows and shrinks with the bytes); -1 where that cannot be told (a terminal). Async-signal-safe.
long long log_queued()
{
    int queued = 0;
    if (stdout_is_stream_socket()) {
        return ioctl(STDOUT_FILENO, SIOCOUTQ, &queued) == 0 ? queued : -1;
    }
    struct stat about {};
    if (fstat(STDOUT_FILENO, &about) == 0 && S_ISFIFO(about.st_mode)) {
        return ioctl(STDOUT_FILENO, FIONREAD, &queued) == 0 ? queued : -1;
    }
    return -1;
}

// Looks at the log, and says whether its reader has taken no byte since the last look while the
// log is full now. What the reader took is what the process wrote since, less what the log holds
// more: a writer blocked on a full log adds to the log only what the reader made room for, so
// the log's fill alone, full at both looks, cannot tell a stalled reader from one that keeps
// taking. Where the written bytes are unknown, a log that holds no fewer bytes than before counts
// as having taken nothing; where neither is known (a terminal), a log full at the look does.
bool log_took_nothing()
{
    const long long written = bytes_written();
    const long long queued = log_queued();
    bool took_nothing = log_would_block();
    if (took_nothing && queued >= 0 && last_queued >= 0) {
        const long long more_written =
            written >= 0 && last_written >= 0 ? written - last_written : 0;
        took_nothing = more_written - (queued - last_queued) <= 0;
    }
    last_written = written;
    last_queued = queued;
    return took_nothing;
}

void on_tick(int /*sig*/)
{
    const int saved = errno;
    idle_ticks = log_took_nothing() ? idle_ticks + 1 : 0;
    if (pending != 0 && idle_ticks >= idle_ticks_to_end) {
        die_by(pending);
    }
    errno = saved;
}

// From the first further stop signal on: a look at the log now, and the tick every tenth of a
// second until the server has ended. Called from the handler: sigaction is async-signal-safe;
// setitimer is not on POSIX's list (timer_settime is, but needs a timer made at the start, which
// can fail), yet glibc's setitimer is the system call alone, as ioctl and getsockopt are above,
// and it cannot fail with these arguments.
void start_ticking()
{
    if (ticking) {
        return;
    }
    ticking = true;
    log_took_nothing(); // the first look, for the first tick to compare with
    struct sigaction tick {};
    tick.sa_handler = on_tick;
    tick.sa_mask = stop_signals_and(SIGALRM);
    tick.sa_flags = SA_RESTART; // a log write that a tick interrupts goes on
    sigaction(SIGALRM, &tick, nullptr);
    constexpr timeval tenth{0, 100'000};
    const itimerval every_tenth{tenth, tenth};
    setitimer(ITIMER_REAL, &every_tenth, nullptr);
}

void on_stop_signal(int sig)
{
    const int saved = errno;
    if (pending == 0) {
        pending = sig;
        if (receiving) {
            die_by(sig);
        }
    } else {
        start_ticking();
    }
    // Otherwise the stop under way writes out the log and ends the server by the first signal;
    // an interrupted log write goes on (SA_RESTART).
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
    // The handler's checks are not interrupted by another stop signal, nor by the tick.
    action.sa_mask = stop_signals_and(SIGALRM);
    // A log write that a recorded signal interrupts must go on, not fail with EINTR and lose
    // the lines it held.
    action.sa_flags = SA_RESTART;
    // The tick's signal must get through, whatever mask the server was started with. The result
    // is not checked: with a valid set this call cannot fail.
    sigset_t tick_signal;
    sigemptyset(&tick_signal);
    sigaddset(&tick_signal, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &tick_signal, nullptr);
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
