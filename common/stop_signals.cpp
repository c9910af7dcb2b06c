#include "common/stop_signals.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

// The handler may flush stdout only while the server sits in recvfrom, which is async-signal-safe:
// then no stdio call is under way. At any other moment it only records the signal, and the server
// acts on it in receive_begins. `receiving` is raised before `pending` is looked at, so a signal
// that lands between that check and the blocking call finds `receiving` set and is handled there:
// no signal is left waiting while the server blocks.

namespace {

constexpr std::array stop_signal_numbers{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t receiving = 0;
volatile std::sig_atomic_t pending = 0;
sigset_t stop_set;

[[noreturn]] void stop(int sig)
{
    // Keep the other stop signals out of the flush; inside the handler they are blocked already.
    sigprocmask(SIG_BLOCK, &stop_set, nullptr);
    std::fflush(stdout);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig); // not reached: the default action of these signals ends the process
}

void on_stop_signal(int sig)
{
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
    action.sa_mask = stop_set;
    // A log write that a recorded signal interrupts must go on, not fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : stop_signal_numbers) {
        // A signal ignored at start (nohup, a background job) stays ignored. These calls are
        // not tested: with a valid signal number and a valid action they cannot fail.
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
