// How programs start, as one value their starter passes to each (sandboxed_start.hpp): through
// what, with what environment and rights, in what sandbox, and how much of each stream is kept.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/containment/bubblewrap.hpp"

class process;
struct program_launch;

struct start_policy {
    // A path in one of `built_folders` goes to `emulator` first (a cross build's qemu-user).
    std::vector<std::string> emulator{};
    std::vector<std::string> built_folders{};
    // Every program starts with this environment alone, not with a copy of this process's own,
    // whatever that holds (the checker's: what a user set around it must not change a verdict).
    std::optional<std::vector<std::string>> environment{};
    // Of each stream a program writes (standard output, standard error), only the first `kept`
    // bytes, and the rest counted as "… N more bytes": what a program prints, however much, costs
    // the reader no more. 0: all is kept.
    std::size_t kept = 0;
    // Every program starts with no capability and no way to gain one (no_new_privs, an empty
    // bounding set, root's own capabilities locked away), whatever user it runs as: it cannot
    // unmount the case's /proc, enter another namespace, or look into a process that is not
    // dumpable.
    bool no_rights = false;
    // Each program in a sandbox of bubblewrap's of its own (bubblewrap.hpp).
    std::optional<sandbox> sandboxed{};
    // Where there is no sandbox: how a program starts instead. The tests' own start, which runs it
    // directly; the checker has none, and its programs run in a sandbox or not at all.
    std::unique_ptr<process> (*direct)(const program_launch&, const start_policy&) = nullptr;
};

// What is said of the `count` bytes past those kept: "… N more bytes\n".
std::string more_bytes(std::size_t count);

// What a file holds from `offset` on, as far as `kept` bytes go (0: all); the rest is counted
// ("… N more bytes"), and `offset` moves past it all.
std::string read_file_from(int fd, std::size_t& offset, std::size_t kept);
