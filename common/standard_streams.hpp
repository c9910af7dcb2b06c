// Standard descriptors and standard output, as a command-line tool must treat them.
#pragma once

// Opens /dev/null, read-only, onto any of descriptors 0, 1 and 2 that is closed (`prog <&-`,
// `prog >&-`), and only onto those, as gnulib's stdopen does. Called before the program's socket is
// made: otherwise the socket would take the lowest free number, so a closed standard input would be
// read from the socket and a closed standard output would send the log into it. False, with errno
// set, when /dev/null cannot be opened.
bool open_standard_descriptors();

// Whether every line printed on standard output reached it: what a write left in the stream's
// error flag, and what the final write-out and close report, as coreutils' close_stdout checks.
// Called once, last, by the programs whose output is their result; stdout is closed after it. On
// false errno holds the system's error, or 0 where only stdio's error flag tells of a failure.
bool standard_output_written();
