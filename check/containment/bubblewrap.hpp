// A program's sandbox of bubblewrap's, as its command line asks for it: inside the namespaces the
// program would run in anyway, a user and a PID namespace of its own, its own session, a read-only
// view of the system's folders (what a runtime needs to start, and none of the host's homes or
// data) with a private /tmp, /var/tmp and /run (its working folder /tmp), the folder that holds
// the programs read-only at its own path, files hidden, no nested user namespace, and a process
// limit of its own. The checker's own first process, handed to bubblewrap on descriptor 4 with
// its report on 3, starts the program and reports how it ended.
#pragma once

#include <array>
#include <string>
#include <vector>

// The folders each sandbox has of its own, empty at its start, over the host's.
inline constexpr std::array<const char*, 3> private_folders{"/tmp", "/var/tmp", "/run"};

// The host's system, shown read-only where it is there: what programs and their runtimes start
// from. Of the folders at the root that a merged /usr makes links (/bin -> usr/bin), a link is
// shown as the same link, a folder as itself.
inline constexpr std::array<const char*, 3> system_folders{"/usr", "/etc", "/opt"};
inline constexpr std::array<const char*, 7> root_links{"/bin",   "/sbin",   "/lib",   "/lib32",
                                                       "/lib64", "/libx32", "/libo32"};

struct sandbox {
    std::string bubblewrap;           // its path
    int first_process = -1;           // udp-pairs-first-process, as a descriptor to execute
    std::vector<std::string> folders; // absolute, shown read-only at their own paths
    // Absolute: more of the host's folders shown read-only, as the system is (a runtime in a
    // home), and shown alike to every folder of a class.
    std::vector<std::string> also_shown;
    // Absolute: the folders of others checked beside it (a class's), each shown as an empty one,
    // so that no program borrows another's.
    std::vector<std::string> covered;
    std::vector<std::string> hidden; // files, each shown as an empty one that cannot run
    bool as_nobody = false;          // as uid and gid 65534 on the host (the checker as root)
    unsigned processes = 512;        // RLIMIT_NPROC, counted per sandbox
};

// What the program starts without and how, as the first process makes it.
struct sandboxed_start {
    std::vector<int> closed; // standard descriptors closed
    bool ignore_sighup = false;
};

// Whether `path` (absolute, normal) is in what a sandbox as `box` says shows of the host: its
// system, the folders shown to all, and its own folders; not what its private folders cover.
bool shown_in_sandbox(const sandbox& box, const std::string& path);

// bubblewrap's words, its path first, that start `program` (its path, absolute, and its
// arguments) in a sandbox as `box` says.
std::vector<std::string> bubblewrap_command(const sandbox& box,
                                            const std::vector<std::string>& program,
                                            const sandboxed_start& start);
