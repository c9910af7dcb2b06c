// A failed call, as one line on standard error: the label, ": ", and the system's text for errno.
#pragma once

#include <cstdio>

inline void failure_report(const char* label) { std::perror(label); }
