// The first process of a program's sandbox, started by bubblewrap as the PID namespace's first:
// it starts the program as its child and tells the checker how the program started and ended, on
// a descriptor that only it holds. bubblewrap alone would report a death by SIGTERM as exit 143,
// and a program made the namespace's first process would ignore a SIGTERM from outside; as its
// child, it takes the case's signals, sent to it directly, as any program does.
//
// usage: udp-pairs-first-process REPORT_FD [--close FD]... [--ignore-hup] [--processes N] --
//                                PROGRAM [ARGUMENT]...
//
// On REPORT_FD, the words of first_process_protocol.hpp: how the program started, then how it
// ended.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/affinity_filter.hpp"
#include "check/containment/first_process_protocol.hpp"

namespace {

void say(int report, const std::string& word)
{
    std::string_view left = word;
    while (!left.empty()) {
        ssize_t n = write(report, left.data(), left.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            _exit(1);
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

int number(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) {
        std::fprintf(stderr, "udp-pairs-first-process: not a number: %s\n", text);
        _exit(2);
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv)
{
    // Neither the program nor anything it starts may look into this process through /proc: its
    // report descriptor above all.
    if (prctl(PR_SET_DUMPABLE, 0) != 0 || argc < 4) {
        return 2;
    }
    const int report = number(argv[1]);
    std::vector<int> closed;
    bool ignore_hup = false;
    rlim_t processes = 0;
    int at = 2;
    for (; at < argc && std::string_view(argv[at]) != "--"; ++at) {
        const std::string_view word = argv[at];
        if (word == "--ignore-hup") {
            ignore_hup = true;
        } else if (at + 1 < argc && word == "--close") {
            closed.push_back(number(argv[++at]));
        } else if (at + 1 < argc && word == "--processes") {
            processes = static_cast<rlim_t>(number(argv[++at]));
        } else {
            std::fprintf(stderr, "udp-pairs-first-process: unknown option %s\n", argv[at]);
            return 2;
        }
    }
    if (at + 1 >= argc) {
        return 2;
    }
    char** const command = argv + at + 1;
    // Nothing of the checker's but the report, which the program does not inherit: bubblewrap
    // passes on what it was given, this file's own image among it.
    if ((report > 3 && close_range(3, static_cast<unsigned>(report) - 1, 0) != 0) ||
        close_range(static_cast<unsigned>(report) + 1, ~0U, 0) != 0 ||
        fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
        std::perror("udp-pairs-first-process: its descriptors");
        return 2;
    }
    // Per sandbox: each has a user namespace of its own, where the count is kept.
    if (processes != 0) {
        const rlimit most{processes, processes};
        if (setrlimit(RLIMIT_NPROC, &most) != 0) {
            std::perror("udp-pairs-first-process: setrlimit");
            return 2;
        }
    }
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) {
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("udp-pairs-first-process: fork");
        return 2;
    }
    if (child == 0) {
        for (int fd : closed) {
            close(fd);
        }
        // As from a shell: no signal blocked, whatever bubblewrap left; SIGHUP ignored, as
        // under nohup, where the case asks.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ignore_hup) {
            std::signal(SIGHUP, SIG_IGN);
        }
        // On the CPUs the checker left it, however many cases run beside it.
        if (refuse_affinity_changes()) {
            execve(command[0], command, environ);
        }
        const int why = errno;
        while (write(started[1], &why, sizeof why) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    close(started[1]);
    int why = 0;
    ssize_t n = 0;
    while ((n = read(started[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(started[0]);
    say(report, n == static_cast<ssize_t>(sizeof why) ? first_process_protocol::exec_failed(why)
                                                      : first_process_protocol::started());

    // Orphans come here too, as to any first process; the program's end is the sandbox's.
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == child) {
            say(report, first_process_protocol::ended(status));
            _exit(0);
        }
        if (ended < 0 && errno != EINTR) {
            return 2;
        }
    }
}
