// The stop rule of both servers, said here once. They log to a standard output that is
// block-buffered when redirected, and they are mostly ended by a signal:
// - whenever a server is about to wait for its next datagram, it writes out the lines it has
//   printed, so a reader (the journal, a pipe, a file) sees each exchange once traffic pauses,
//   while under load the log still leaves in full blocks;
// - SIGINT, SIGTERM and SIGHUP write out every line printed so far and then end the server by that
//   same signal, so the shell still sees 128 + N;
// - a further stop signal starts a look at the log every tenth of a second, and three looks in a
//   row that find the log full and nothing taken since the look before end the server by the
//   first signal, within 0.4 s of the last look that saw its reader take something; the lines
//   the reader has not taken are lost. What a look can see differs:
//   - a pipe: any byte taken. However slowly or in bursts its reader takes bytes, the whole log
//     is kept;
//   - a socket (the journal's stream): only a whole write of the server's taken (one stdio block,
//     4096 bytes), since the send queue shrinks only then. A reader that takes less than that in
//     three looks counts as stalled: measured, 4096 bytes every 0.3 s (13.7 kB/s) was cut within
//     1.5 s, 300 bytes every 20 ms (15 kB/s) kept its whole log;
//   - a terminal: only whether it has room. A reader slower than the server prints, which keeps
//     the terminal full at three looks, counts as stalled, as does one stopped with Ctrl-S:
//     measured, 4096 bytes taken every 20 ms (205 kB/s) was cut within 2 s;
//   - a file or /dev/null: never full, so the log is always kept.
// SIGALRM, the looks' signal, keeps its own action until the further stop signal.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

// The bytes this process has written so far (wchar of /proc/self/io), or -1 where the kernel
// keeps no count or /proc is missing: what the stop's looks compare.
long long bytes_written();

// Once, before the first line worth keeping.
void flush_log_on_stop();

// recvmsg for a server's next request: the only place where a server waits. Between two calls
// the server prints and replies; a stop signal that comes meanwhile is acted on here. An
// interrupted call is retried, never returned.
ssize_t receive_logged(int fd, msghdr* message);
