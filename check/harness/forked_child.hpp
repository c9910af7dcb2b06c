// The child a start forks (the program itself, or the bubblewrap that runs it): forked from a plan
// in one place, watched through a pidfd, and killed and reaped when its owner goes, so that no
// start, however it fails, leaves a child running or unreaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

#include "check/containment/child_setup.hpp"
#include "check/containment/descriptor.hpp"

class forked_child {
public:
    forked_child() = default;
    forked_child(forked_child&& other) noexcept;
    forked_child& operator=(forked_child&& other) noexcept;
    ~forked_child();

    pid_t pid() const { return pid_; }
    // Readable once the child has ended.
    int pid_fd() const { return pid_fd_.get(); }
    // Its wait status once it ends within `limit`, reaped; the same again after.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Killed (SIGKILL) where it still runs, and reaped.
    int kill_and_reap();

private:
    friend forked_child fork_planned_child(const child_plan& plan, const std::string& what);
    pid_t pid_ = -1;
    descriptor pid_fd_;
    std::optional<int> status_;
};

// Forks a child that becomes what `plan` says (child_setup.hpp), and returns once it has reached
// its exec. Where a step of it failed, or it could not be forked or watched, it is reaped and
// "WHAT: why" thrown.
forked_child fork_planned_child(const child_plan& plan, const std::string& what);
