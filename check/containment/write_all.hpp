// Writing all of a text to a descriptor, or as much as its reader takes: for a report or a line
// that has no one to complain to when its reader is gone.
#pragma once

#include <cstddef>
#include <string_view>

#include <cerrno>
#include <unistd.h>

// Writes `bytes` to `fd`, again after a signal; stops at the first refusal.
inline void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}
