#include "common/stop_signals.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

// The handler may flush stdout only while the server sits in its receive, which is
// async-signal-safe: then no stdio call is under way. At any other moment it only records the
// signal, and the server acts on it in receive_begins. `receiving` is raised before `pending` is
// looked at, so a signal that lands between that check and the blocking call finds `receiving`
// set and is handled there: no signal is left waiting while the server blocks.
//
// The write-out can block for as long as a stalled reader of a pipe takes nothing, and so can a
// log write of the server's own. A second stop signal meanwhile ends the server at once, by its
// default action: the operator's Ctrl-C twice.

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

void on_stop_signal(int sig)
{
    if (pending) {
        die_by(sig);
    }
    if (receiving) {
        stop(sig);
    }
    pending = sig;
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

void receive_begins()
{
    receiving = 1;
    // Neither the compiler nor anything else may move the server's printing past this point.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pending) {
        stop(pending);
    }
}

void receive_ends()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    receiving = 0;
}
