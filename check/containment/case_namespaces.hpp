// The namespaces each case of the checker's runs in, made here alone: a network of its own with
// only a loopback, up (and a user namespace where not root), mount and PID namespaces, and in the
// PID namespace's first process a private / with a /proc of its own and, where the case wants it,
// a default route through the loopback, which gives the limited broadcast a way out and back in,
// and a session keyring of the case's own.
// Whatever the case's programs do there, nothing reaches the machine's network or another case.
#pragma once

#include <string>

// In the case's process: its network (with a user namespace where not root), mount and PID
// namespaces; its next child is the first process of the PID namespace. "" or why not.
std::string enter_case_namespaces();

// In that first process: / private, /proc mounted again, the default route if `route`, and a
// session keyring of the case's own. "" or why not.
std::string set_up_case_first_process(bool route);
