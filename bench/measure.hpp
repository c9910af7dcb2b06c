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

// Stops a server by SIGTERM and returns the processor time it used, user and system, in
// microseconds.
double stop(pid_t pid);

// One whole run of a one-shot program, from start to reap, in microseconds.
double time_once(const std::string& path);

// The peak resident memory of one run of a one-shot program, in KiB.
long peak_memory_once(const std::string& path);
