/*
 * Reads a file from a caller-held offset within a byte limit and words the count of what was left
 * out.
 */
#include "check/harness/start_policy.hpp"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

std::string more_bytes(std::size_t count) { return "… " + std::to_string(count) + " more bytes\n"; }

std::string read_file_from(int fd, std::size_t& offset, std::size_t kept)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        if (kept != 0 && text.size() >= kept) {
            struct stat about {};
            // With kept 10 and a 25-byte file read from 0, rest is 15 and offset ends at 25, so
            // the next call returns only what was written since.
            if (fstat(fd, &about) == 0 && static_cast<std::size_t>(about.st_size) > offset) {
                const auto rest = static_cast<std::size_t>(about.st_size) - offset;
                offset += rest;
                text += more_bytes(rest);
            }
            return text;
        }
        const std::size_t most =
            kept != 0 ? std::min(sizeof buffer, kept - text.size()) : sizeof buffer;
        // pread leaves the descriptor's shared file position alone.
        ssize_t n = pread(fd, buffer, most, static_cast<off_t>(offset));
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += static_cast<std::size_t>(n);
    }
}
