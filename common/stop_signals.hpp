// The servers log to a standard output that is block-buffered when redirected, and they are
// mostly ended by a signal. These calls make SIGINT, SIGTERM and SIGHUP write out every line
// already printed and then end the server by that same signal, so the shell still sees 128 + N.
// A second stop signal while the first still waits for a stalled reader ends the server at once.
//
// Usage, in this order:
//     flush_log_on_stop();             once, before the first line worth keeping
//     for (;;) {
//         receive_begins();
//         n = receive_request(...);    the only call between the two
//         receive_ends();
//         ...print, reply...
//     }
#pragma once

void flush_log_on_stop();

// A stop signal that came while the server was printing is acted on here, before it blocks.
void receive_begins();

void receive_ends();
