// The measurement of a process: started with its output where the benchmark wants it, pinned to
// a processor, timed, and its processor time and peak memory read.
#pragma once

#include <string>

#include <sys/types.h>

// Ends the benchmark with a message and the system's text for errno. Only the main thread may
// call it: it ends the process.
[[noreturn]] void die(const std::string& what);

// The server runs on this processor and each sender on one of the next, so that runs differ less
// by where the scheduler happens to put them; where there are too few, they share.
constexpr int server_cpu = 1;

// Pins the calling thread to `cpu` (modulo the processors online); false if it cannot.
bool pin_to(int cpu);

// Starts a server from `path` with its standard output on the file `log`, on `server_cpu`, and
// waits until it holds UDP port 8000.
pid_t start_server(const std::string& path, const std::string& log);

// What a reader of a server's log took from its socket: the lines, and whether the log ended
// with a whole line.
struct log_read {
    long lines = 0;
    bool whole = true;
};

// Starts a server from `path` as its systemd unit runs it: standard output on an AF_UNIX stream
// socket, as journald gives a unit's, that a reader thread on a processor of its own drains as
// journald does, taking up to 64 KiB at a time and splitting it into lines. One at a time;
// log_read_to_end ends it.
pid_t start_server_to_reader(const std::string& path);

// After the server started by start_server_to_reader has been stopped: what its reader took.
log_read log_read_to_end();

// Stops a server by SIGTERM and returns the processor time it used, user and system, in
// microseconds.
double stop(pid_t pid);

// One whole run of a one-shot program, from start to reap, in microseconds.
double time_once(const std::string& path);

// The peak resident memory of one run of a one-shot program, in KiB.
long peak_memory_once(const std::string& path);
