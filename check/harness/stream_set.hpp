// A program's standard streams as its handle holds them: the handle's ends, read within what is
// kept, and the program's ends until the program has them. Every descriptor is owned, so that a
// start that fails part way leaves none open.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "check/containment/descriptor.hpp"

enum class output_to {
    pty,  // a pseudo-terminal in raw mode: lines arrive as printed, bytes unchanged
    file, // a regular file: the program's stdout is block-buffered, as when redirected
    pipe, // a pipe that the handle reads: block-buffered, and a write blocks while it is full
    // An AF_UNIX stream socket that the handle reads, as journald's stdout stream is. Its send
    // buffer is the default one (208 KiB); systemd gives a unit's stream 8 MiB, which the kernel
    // doubles (16 MiB read in the container check), so this one fills far sooner: the harder case.
    socket,
    terminal, // stdin and stdout on one pseudo-terminal with the usual settings, as in a console
    full,     // /dev/full, as a disk that is full: every write fails with ENOSPC
};

struct streams_wanted {
    output_to out = output_to::pty;
    bool stdin_pipe = false; // else stdin is /dev/null (ignored for `terminal`)
    // For `pipe`: its capacity in bytes (F_SETPIPE_SZ, a page at least); 0: the kernel's own.
    std::size_t pipe_bytes = 0;
};

class stream_set {
public:
    // Of each stream only the first `kept` bytes are handed out, the rest counted (0: all).
    stream_set(const streams_wanted& wanted, std::size_t kept);

    // The program's ends, to become its 0, 1 and 2; -1 for a stream it does not get from here.
    int program_input() const;
    int program_output() const;
    int program_error() const { return err_.get(); }
    bool is_terminal() const { return terminal_; }
    // Once the program has its ends: the handle keeps only a socket's, until it reads to the end.
    void let_go_of_the_programs_ends();
    // The handle's copy of the program's end of a socket; -1 for any other output.
    int socket_program_end() const { return program_end_.get(); }
    // Told once the program has ended: a read then stops where nothing more has come.
    void program_ended() { program_ended_ = true; }

    // The next line from a pty, with its "\n" (a terminal's "\r\n" stays as sent).
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Everything a pty has delivered so far and within `quiet` after it, not yet read as lines.
    std::string read_available(std::chrono::milliseconds quiet);
    // After the program ended: the rest of what it wrote to its pty, its file or its pipe.
    std::string rest_of_output();
    // From a pipe or a socket: everything not yet read, up to its close at the program's end,
    // which must come within `limit`.
    std::optional<std::string> read_to_end(std::chrono::milliseconds limit);
    void write_input(std::string_view bytes);
    void close_input();
    // Closes the handle's end of the output pipe: the reader is gone, as after `| head -n 1`.
    void close_output();
    // The handle's end of the output: the pty master, the file, or the pipe's read end.
    int output_fd() const { return out_.get(); }
    // For `file`: how many bytes the program has written there so far.
    std::size_t output_file_size() const;
    // What it has written to standard error so far, as much as is kept, then "… N more bytes".
    std::string error_output() const;

private:
    void pump(std::chrono::milliseconds limit);
    std::string hand_out_pending(); // with the count of what was not kept

    descriptor out_; // pty master, the output file, /dev/full, or the read end of the output
    descriptor err_; // the stderr file
    descriptor in_;  // write end of the stdin pipe
    descriptor programs_in_;
    descriptor programs_out_; // the pty's slave, or the program's end of a pipe or socket
    descriptor program_end_;  // a socket's, kept until the handle reads to the end
    bool pty_ = false;
    bool terminal_ = false;
    bool pipe_ = false; // a pipe or a socket, read by the handle
    bool full_ = false; // /dev/full
    bool socket_ = false;
    bool ended_ = false; // the output is closed at the far end
    bool program_ended_ = false;
    std::string pending_;     // bytes read but not yet handed out
    std::size_t kept_ = 0;    // of each stream
    std::size_t handed_ = 0;  // bytes handed out so far, against what is kept
    std::size_t dropped_ = 0; // bytes read past what is kept, not yet said
    std::size_t file_read_ = 0;
};
