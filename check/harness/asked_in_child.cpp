/*
 * Runs a callback in a forked child and carries its string back over a pipe. The parent drains the
 * pipe to its end before it reaps, so an answer larger than the pipe's capacity cannot leave the
 * two waiting on each other.
 */
#include "check/harness/asked_in_child.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/descriptor.hpp"
#include "check/containment/write_all.hpp"
#include "check/harness/wait_status.hpp"

child_answer asked_in_child(const std::function<std::string()>& ask)
{
    pipe_ends ends;
    if (!open_pipe(ends, O_CLOEXEC)) {
        return {.said = std::string("pipe2: ") + std::strerror(errno)};
    }
    const pid_t child = fork();
    if (child == 0) {
        ends.read.reset();
        // A mark before the answer, which may be empty: a child that dies says nothing at all.
        write_all(ends.write.get(), "=" + ask());
        _exit(0);
    }
    // Saved before reset(), whose close may change errno.
    const int forked = errno;
    // With this copy left open, read would never return 0.
    ends.write.reset();
    if (child < 0) {
        return {.said = std::string("fork: ") + std::strerror(forked)};
    }
    std::string said;
    char buffer[1024];
    for (ssize_t n = 0; (n = read(ends.read.get(), buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    // Closed before waiting: after a failed read, a child still writing could otherwise block on a
    // full pipe.
    ends.read.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!said.starts_with("=")) {
        return {.said = "the child that was asked ended without a word (" + describe(status) + ")"};
    }
    return {.answered = true, .said = said.substr(1)};
}
