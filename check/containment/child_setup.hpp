// What a child does between fork and exec to become a program under test (or the bubblewrap that
// starts one), as one sequence of named steps over a plan made before the fork: between the two it
// may make only system calls, no allocation. A step that fails sends its name and errno back on a
// pipe of its own, never as an exit status the program could have had.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

// What the child gives up before its exec.
enum class rights_kept {
    all,       // as the parent has them
    none,      // no capability and none to gain, whatever its user (give_up_every_right)
    as_nobody, // root's bounding set dropped, then uid and gid 65534 and no new privileges
};

struct child_plan {
    // Standard input, output and error: each becomes 0, 1 and 2.
    int in = -1;
    int out = -1;
    int err = -1;
    bool takes_terminal = false;     // standard input is a terminal, made the session's own
    bool nonblocking_output = false; // standard output left non-blocking, as a shell may
    std::vector<int> closed;         // standard descriptors the program starts without
    int netns_fd = -1;               // a network namespace to enter; -1: this one
    // Descriptors handed on at 3, 4, ... in this order (the first process's report and image);
    // every other one past 2 is closed.
    std::vector<int> handed_on;
    sigset_t mask{}; // the signal mask the program starts with
    bool ignore_sighup = false;
    rights_kept rights = rights_kept::all;
    // An exec that fails ends the child with status 127, as a shell's does, rather than as a
    // failed step: the program could not be run, which is the program's own outcome.
    bool exec_failure_is_status = false;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
};

// In the child, right after fork: the steps of `plan`, then the exec. `parent` is the process that
// forked it; `errors` the write end of a close-on-exec pipe that the parent reads.
[[noreturn]] void become_planned_child(const child_plan& plan, pid_t parent, int errors);

// In the parent, once it has forked: reads `errors` (the read end) to its end, which comes at the
// child's exec. "" where the child reached its exec, else "STEP: why".
std::string child_setup_failure(int errors);

// Gives up every capability of this process and every way to gain one: no_new_privs, an empty
// bounding set, root's privileges locked away (system calls alone). False, errno set, where not.
bool give_up_every_right();
