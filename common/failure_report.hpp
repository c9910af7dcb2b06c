// A failed call, as one line on standard error: the label, ": ", and the system's text for errno.
// With errno 0 (a failure whose error number is gone) the label alone, as close_stdout reports
// "write error".
#pragma once

#include <cerrno>
#include <cstdio>

inline void failure_report(const char* label)
{
    if (errno == 0) {
        std::fprintf(stderr, "%s\n", label);
    } else {
        std::perror(label);
    }
}
