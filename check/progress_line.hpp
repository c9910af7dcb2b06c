// How far a long run has got, for a person at a terminal: one line on standard error, shown only
// where that is a terminal, the run is in its foreground and has gone on for 2 s, redrawn in
// place, and cleared before the report is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class progress_line {
public:
    progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line();

    void operator()(std::size_t done, std::size_t running, std::size_t total);
    // Gone from the terminal, where it was shown.
    void clear();

private:
    bool terminal_ = false;
    bool shown_ = false;
    std::string last_; // the line as last drawn
    std::chrono::steady_clock::time_point started_;
};
