#include "check/cases/verdicts.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace {

result compared(difference::kind shown, const std::string& what, const std::string& expected,
                const std::string& got)
{
    if (expected == got) {
        return std::nullopt;
    }
    return difference{what, expected, got, shown};
}

// Why the kernel would not execute the program, in the reader's terms: a file for another machine
// or a script without its #! line, an interpreter that is not there, no execute permission.
std::string why_not_started(const process& run, int cause)
{
    std::string text = std::strerror(cause);
    if (cause == ENOEXEC) {
        return text + ": neither a program for this machine nor a script that starts with #!";
    }
    if (cause == EACCES) {
        return text + ": it may not be executed (its execute permission, or its file system's)";
    }
    std::ifstream file(run.path(), std::ios::binary);
    std::string first;
    std::getline(file, first);
    if (cause == ENOENT && first.starts_with("#!")) {
        std::istringstream words(first.substr(2));
        std::string interpreter;
        words >> interpreter;
        return "its interpreter " + interpreter + " is not there";
    }
    return text;
}

} // namespace

result text_differs(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::text, what, expected, got);
}

result bytes_differ(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::bytes, what, expected, got);
}

result plain_differs(const std::string& what, const std::string& expected, const std::string& got)
{
    return compared(difference::kind::plain, what, expected, got);
}

std::string status_text(const std::optional<int>& status)
{
    return status ? describe(*status) : "still running";
}

// A program that failed, as the reason of a sound row has it, whatever its words: it has ended
// with a status other than 0 and said something on standard error.
result failure_reported(process& run, const std::optional<int>& ended)
{
    if (!ended || !WIFEXITED(*ended) || WEXITSTATUS(*ended) == 0) {
        return plain_differs("exit status", "a status other than 0", status_text(ended));
    }
    if (run.error_output().empty()) {
        return plain_differs("standard error", "a report of the failure", "(empty)");
    }
    return std::nullopt;
}

result before_the_behaviour(result found)
{
    if (found) {
        found->reached = false;
    }
    return found;
}

// A difference, and how the program had ended by then, where it had: its status or signal and
// the first lines of its standard error, which tell why far better than what did not come.
result with_how_it_ended(result found, process& run)
{
    if (!found) {
        return found;
    }
    const auto ended = run.wait(std::chrono::milliseconds(0));
    if (!ended) {
        return found;
    }
    if (const auto cause = run.exec_error()) {
        found->what += " (the program could not be started: " + why_not_started(run, *cause) + ")";
        return found;
    }
    std::string said = run.error_output();
    std::size_t end = 0;
    for (int line = 0; line < 3 && end != std::string::npos; ++line) {
        end = said.find('\n', end == 0 ? 0 : end + 1);
    }
    said = said.substr(0, end);
    for (char& c : said) {
        c = c == '\n' ? ' ' : c;
    }
    while (!said.empty() && said.back() == ' ') {
        said.pop_back();
    }
    found->what += " (by then the program had ended, " + describe(*ended) +
                   (said.empty() ? std::string() : "; its standard error began: " + said) + ")";
    return found;
}

// A program's first datagram is awaited this long, near the case's bound: a runtime that takes
// seconds to start (a JVM, a large import) is no fault. Replies to it are awaited 2 s.

// What did not come within `wait`, as the report says it.
std::string none_within(std::chrono::seconds wait)
{
    return "none within " + std::to_string(wait.count()) + " s";
}

// A datagram that must have come within the case's wait (2 s, or `waited`), holding `expected`.
result datagram_is(const std::string& what, const std::string& expected,
                   const std::optional<datagram>& got, std::chrono::seconds waited)
{
    return got ? bytes_differ(what, expected, got->bytes)
               : plain_differs(what, "a datagram", none_within(waited));
}

// Whatever a pty has delivered, lines or not, once `quiet` passes without more.
std::string printed(process& run, std::chrono::milliseconds quiet)
{
    return run.read_available(quiet);
}
