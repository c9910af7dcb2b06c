// How programs start, as set once before the first start (process.hpp's setters), and the
// reading of a stream within what is kept of it: shared by the files of the harness alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check/containment/bubblewrap.hpp"

struct start_setting {
    std::vector<std::string> emulator;
    std::vector<std::string> folders;
    std::string refusal_library;
    std::optional<std::vector<std::string>> environment;
    std::size_t kept = 0; // bytes kept of each stream; 0: all
    bool no_rights = false;
    std::optional<sandbox> sandboxed;
};

start_setting& start_settings();

// What is said of the `count` bytes past those kept: "… N more bytes\n".
std::string more_bytes(std::size_t count);

// What a file holds from `offset` on, as far as the kept bytes go; the rest is counted ("… N more
// bytes"), and `offset` moves past it all.
std::string read_file_from(int fd, std::size_t& offset);
