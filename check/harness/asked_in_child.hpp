// Asking a child of this process's own: for what this process must not become or enter itself
// (another user, a case's namespaces), the answer brought back on a pipe and the child reaped.
#pragma once

#include <functional>
#include <string>

struct child_answer {
    bool answered = false; // else the child could not start, or ended without a word
    std::string said;      // the answer; or why there is none
};

// What `ask` says when run in a child.
child_answer asked_in_child(const std::function<std::string()>& ask);
