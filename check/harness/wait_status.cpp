/*
 * Takes wait statuses apart with the system's macros; an exit code or a signal is read only after
 * the matching WIF test, as it has no meaning otherwise.
 */
#include "check/harness/wait_status.hpp"

#include <cstring>

#include <sys/wait.h>

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}
