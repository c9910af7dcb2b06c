#include "check/progress_line.hpp"

#include <string>

#include <unistd.h>

#include "check/containment/write_all.hpp"

progress_line::progress_line()
    : terminal_(isatty(STDERR_FILENO) == 1), started_(std::chrono::steady_clock::now())
{
}

progress_line::~progress_line() { clear(); }

void progress_line::operator()(std::size_t done, std::size_t running, std::size_t total)
{
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    // Only in the terminal's foreground: a run sent to the background (`&`) would draw over the
    // shell's prompt, or be stopped by SIGTTOU where the terminal has tostop set.
    if (!terminal_ || elapsed < std::chrono::seconds(2) || tcgetpgrp(STDERR_FILENO) != getpgrp()) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const std::string line = "udp-pairs-check: " + std::to_string(done) + " of " +
                             std::to_string(total) + " cases, " + std::to_string(running) +
                             " running, " + std::to_string(seconds) + " s";
    if (line == last_) {
        return;
    }
    // From the line's start, and what is left of a longer line before erased.
    write_all(STDERR_FILENO, "\r" + line + "\033[K");
    last_ = line;
    shown_ = true;
}

void progress_line::clear()
{
    if (shown_) {
        write_all(STDERR_FILENO, "\r\033[K");
        shown_ = false;
        last_.clear();
    }
}
