// What udp-pairs-first-process tells the checker about the program it started, on a descriptor
// only the two of them hold: "s" once the program runs, or "e", the exec's errno and ";" where it
// could not; then "w", the program's raw wait status and ";" once it has ended. Nothing else
// comes. Both ends are here: the first process writes the words, the checker reads them.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace first_process_protocol {

inline std::string started() { return "s"; }
inline std::string exec_failed(int error) { return "e" + std::to_string(error) + ";"; }
inline std::string ended(int status) { return "w" + std::to_string(status) + ";"; }

// The checker's reading: what the bytes read so far have said. A word cut between two reads waits
// for its rest; anything that is no word stops the reading there, and is never taken for one.
struct heard {
    bool started = false; // the program runs, or its exec failed (`exec_errno`)
    std::optional<int> exec_errno;
    std::optional<int> status;
    std::string pending;

    void take(std::string_view bytes)
    {
        pending.append(bytes);
        for (;;) {
            if (pending.starts_with("s")) {
                started = true;
                pending.erase(0, 1);
                continue;
            }
            const std::size_t end = pending.find(';');
            if (end == std::string::npos || (pending[0] != 'e' && pending[0] != 'w')) {
                return;
            }
            int value = 0;
            const auto [last, error] =
                std::from_chars(pending.data() + 1, pending.data() + end, value);
            if (error != std::errc{} || last != pending.data() + end) {
                return;
            }
            if (pending[0] == 'e') {
                started = true; // and failed: its status comes next
                exec_errno = value;
            } else {
                status = value;
            }
            pending.erase(0, end + 1);
        }
    }
};

} // namespace first_process_protocol
