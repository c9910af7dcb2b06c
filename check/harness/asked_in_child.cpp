#include "check/harness/asked_in_child.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/containment/write_all.hpp"
#include "check/harness/wait_status.hpp"

child_answer asked_in_child(const std::function<std::string()>& ask)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return {.said = std::string("pipe2: ") + std::strerror(errno)};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // A mark before the answer, which may be empty: a child that dies says nothing at all.
        write_all(ends[1], "=" + ask());
        _exit(0);
    }
    const int forked = errno;
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return {.said = std::string("fork: ") + std::strerror(forked)};
    }
    std::string said;
    char buffer[1024];
    for (ssize_t n = 0; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!said.starts_with("=")) {
        return {.said = "the child that was asked ended without a word (" + describe(status) + ")"};
    }
    return {.answered = true, .said = said.substr(1)};
}
