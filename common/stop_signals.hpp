// The servers log to a standard output that is block-buffered when redirected, and they are
// mostly ended by a signal. These calls keep that log live and whole:
// - whenever a server is about to wait for its next datagram, it writes out the lines it has
//   printed, so a reader (the journal, a pipe, a file) sees each exchange once traffic pauses,
//   while under load the log still leaves in full blocks;
// - SIGINT, SIGTERM and SIGHUP write out every line printed so far and then end the server by that
//   same signal, so the shell still sees 128 + N;
// - after a further stop signal, a log whose reader takes no byte for three tenths of a second
//   while it is full (a stalled reader of a pipe or socket, a terminal stopped with Ctrl-S) ends
//   the server by the first signal, within 0.4 s; while the reader takes bytes, however slowly,
//   every line reaches it. SIGALRM, the tick's signal, keeps its own action until then.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

// Once, before the first line worth keeping.
void flush_log_on_stop();

// recvmsg for a server's next request: the only place where a server waits. Between two calls
// the server prints and replies; a stop signal that comes meanwhile is acted on here. An
// interrupted call is retried, never returned.
ssize_t receive_logged(int fd, msghdr* message);
