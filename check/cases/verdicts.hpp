// How a case compares what a program did with what it must do: each comparison gives the first
// difference, as the reader thinks of it, or nothing where the two are the same.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "check/cases/cases.hpp"
#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"

using result = std::optional<difference>;

// Shown as a line diff.
result text_differs(const std::string& what, const std::string& expected, const std::string& got);
// Shown in hex, both of them.
result bytes_differ(const std::string& what, const std::string& expected, const std::string& got);
// Shown as they are.
result plain_differs(const std::string& what, const std::string& expected, const std::string& got);

// A wait status as the report says it, or "still running".
std::string status_text(const std::optional<int>& status);

// A program that failed, as the reason of a sound row has it, whatever its words: it has ended
// with a status other than 0 and said something on standard error.
result failure_reported(process& run, const std::optional<int>& ended);

// `found`, and how the program had ended by then, where it had: it looks (without waiting) at
// whether the program has ended, and if so adds to what `found` names its status or signal and
// the first lines of its standard error, or why it could not be started, which tell why far better
// than what did not come.
result with_how_it_ended(result found, process& run);

// The same difference, as one the program made before it got to what its row judges.
result before_the_behaviour(result found);

// A program's first datagram is awaited this long, near the case's bound: a runtime that takes
// seconds to start (a JVM, a large import) is no fault. Replies to it are awaited 2 s.
constexpr auto first_wait = std::chrono::seconds(8);

// What did not come within `wait`, as the report says it.
std::string none_within(std::chrono::seconds wait);

// A datagram that must have come within the case's wait (2 s, or `waited`), holding `expected`.
result datagram_is(const std::string& what, const std::string& expected,
                   const std::optional<datagram>& got,
                   std::chrono::seconds waited = std::chrono::seconds(2));

// Whatever a pty has delivered, lines or not, once `quiet` passes without more.
std::string printed(process& run, std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
