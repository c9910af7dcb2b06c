/*
 * Turns two programs' normalised traces and the captured packets into the text of one Mermaid
 * diagram. Each trace is first cut down to a list of events with shortened labels and flags for
 * what went out or came in. The traces share no clock, so the two lists are then merged by
 * counting: a receive is held back until the other side has sent more datagrams than this side has
 * taken. Each successful send uses up the next packet, so the packets must be in sending order.
 * Labels keep strace's notation until they are drawn, when mermaid_label escapes them.
 */
#include "tests/walkthrough/sequence_diagram.hpp"

#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace {

struct event {
    enum class kind { call, print, end };
    kind is = kind::call;
    std::string label;
    bool sends = false;     // a datagram went out
    bool receives = false;  // a datagram came in
    bool waits_end = false; // a receive that a signal broke off: the other program ended first
};

// "= 4" → 4; "= ? ERESTARTSYS ..." or "= -1 EAGAIN ..." → nothing.
std::optional<long> result_of(const std::string& line)
{
    // The last " = " is the one before the result; an earlier one may stand inside a quoted string
    // among the arguments.
    const auto at = line.rfind(" = ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string rest = line.substr(at + 3);
    // A leading digit is required, which turns away "-1" and "?" and also keeps stol from throwing
    // for want of a number.
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') {
        return std::nullopt;
    }
    return std::stol(rest);
}

// A call shortened to what the picture needs: an address record as ADDRESS:PORT, a message
// header as its peer, its bytes and the local address its control message names, and an
// error without its explanation.
std::string shortened(const std::string& line)
{
    static const std::regex address(
        R"re(\{sa_family=AF_INET, sin_port=htons\(([^)]*)\), sin_addr=inet_addr\("([^"]*)"\)\})re");
    static const std::regex header(
        R"re(\{msg_name=(\S+), msg_namelen=\d+, msg_iov=\[\{iov_base=("(?:[^"\\]|\\.)*"), )re"
        R"re(iov_len=\d+\}\], msg_iovlen=1, msg_control=\[.*ipi_spec_dst=inet_addr\("([^"]*)"\).*)re"
        R"re(\], msg_controllen=\d+, msg_flags=\d+\})re");
    static const std::regex explanation(R"( \([^()]*\)$)");
    std::string out = std::regex_replace(line, address, "$2:$1");
    const bool receive = out.starts_with("recvmsg(");
    // A header that the pattern does not match stays as strace wrote it.
    out = std::regex_replace(out, header, receive ? "{from $1 to $3, $2}" : "{to $1 from $3, $2}");
    return std::regex_replace(out, explanation, "");
}

// The events of one program's trace that the picture draws.
std::vector<event> events_of(const std::string& trace)
{
    // The anchor and the bracket make the whole name count, so socketpair( is not taken for
    // socket(.
    static const std::regex drawn(R"(^(socket|setsockopt|bind|sendto|sendmsg|recvfrom|recvmsg)\()");
    static const std::regex closing(R"(^close\((\d+)\) = )");
    static const std::regex printing(R"re(^write\(([12]), "((?:[^"\\]|\\.)*)", \d+\) = )re");
    std::vector<event> events;
    // Descriptors that socket calls returned, as text, to tell a socket's close from another one
    // such as close(1).
    std::set<std::string> sockets;
    std::istringstream lines(trace);
    std::string line;
    std::smatch found;
    while (std::getline(lines, line)) {
        event next;
        if (std::regex_search(line, found, drawn)) {
            const std::string call = found[1].str();
            const auto result = result_of(line);
            if (call != "socket" && line.find("MSG_DONTWAIT") != std::string::npos && !result) {
                continue; // a look that found nothing
            }
            if (call == "socket" && result) {
                sockets.insert(std::to_string(*result));
            }
            next.label = shortened(line);
            // The test is for a result, not for a positive one: an empty datagram gives "= 0" and
            // still has to be counted.
            next.sends = call.starts_with("send") && result.has_value();
            next.receives = call.starts_with("recv") && result.has_value();
            next.waits_end =
                call.starts_with("recv") && !result && line.find("= ?") != std::string::npos;
        } else if (std::regex_search(line, found, closing) && sockets.contains(found[1].str())) {
            next.label = line;
        } else if (std::regex_search(line, found, printing)) {
            next.is = event::kind::print;
            next.label = (found[1].str() == "1" ? "prints: " : "prints on standard error: ") +
                         found[2].str();
        } else if (line.starts_with("+++ ")) {
            next.is = event::kind::end;
            // Cuts four characters from each end: "+++ exited with 0 +++" has 21, and the 13 left
            // are "exited with 0".
            next.label = line.substr(4, line.size() - 8);
        } else {
            continue;
        }
        events.push_back(next);
    }
    return events;
}

std::string hex_of(const std::string& bytes)
{
    std::string hex;
    // Room for a blank, two digits and the terminating null.
    char two[4];
    for (char byte : bytes) {
        // Without the cast, a byte of 0x80 or more could be negative, and would print as eight
        // digits cut to fit.
        std::snprintf(two, sizeof two, "%s%02x", hex.empty() ? "" : " ",
                      static_cast<unsigned char>(byte));
        hex += two;
    }
    return hex;
}

// "127.0.0.1:<port>" from an IPv4 header's address at `at` and a UDP port at `port_at`.
std::string endpoint_of(const std::string& packet, std::size_t at, std::size_t port_at)
{
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(packet[i]));
    };
    // The port is in network byte order, high byte first: 1f 40 gives 0x1f40, which is 8000.
    const unsigned port = byte(port_at) << 8U | byte(port_at + 1);
    return std::to_string(byte(at)) + "." + std::to_string(byte(at + 1)) + "." +
           std::to_string(byte(at + 2)) + "." + std::to_string(byte(at + 3)) + ":" +
           (port == 8000 ? "8000" : "<port>");
}

} // namespace

std::string mermaid_label(const std::string& text)
{
    std::string out;
    // One pass over the input, so the "#" and ";" of an entity code just written are not escaped
    // again.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "<br/>";
            ++i;
        } else if (c == ';') {
            out += "#59;";
        } else if (c == '#') {
            out += "#35;";
        } else if (c == '<') {
            out += "#lt;";
        } else if (c == '>') {
            out += "#gt;";
        } else {
            out += c;
        }
    }
    // A label's trailing line break draws an empty line.
    while (out.ends_with("<br/>")) {
        // Five is the length of "<br/>". Only breaks made above can match, since a "<" in the text
        // has become "#lt;".
        out.resize(out.size() - 5);
    }
    return out;
}

std::string sequence_diagram(const diagram_party& left, const diagram_party& right,
                             const std::string& wire, const std::vector<std::string>& packets)
{
    // One program's progress through the merge: `next` indexes its first event not yet drawn, and
    // the two counts cover the events already drawn.
    struct side {
        const diagram_party& party;
        const char* program_id;
        const char* socket_id;
        std::vector<event> events;
        std::size_t next = 0;
        int sent = 0;
        int received = 0;
        bool ended() const { return next >= events.size(); }
    };
    side sides[2] = {{left, "L", "LS", events_of(left.trace)},
                     {right, "R", "RS", events_of(right.trace)}};
    std::string out = "sequenceDiagram\n";
    out += "    participant L as " + mermaid_label(left.program) + "\n";
    out += "    participant LS as " + mermaid_label(left.socket) + "\n";
    out += "    participant W as " + mermaid_label(wire) + "\n";
    out += "    participant RS as " + mermaid_label(right.socket) + "\n";
    out += "    participant R as " + mermaid_label(right.program) + "\n";
    std::size_t datagram = 0;
    // Whether `one` must wait for `peer` before its next event.
    auto waits = [](const side& one, const side& peer) {
        // A side with nothing left counts as waiting, so the turn passes to the other.
        if (one.ended()) {
            return true;
        }
        const event& next = one.events[one.next];
        // Once the peer has ended nothing more can come, so the remaining events are drawn without
        // waiting.
        return !peer.ended() && ((next.receives && one.received >= peer.sent) || next.waits_end);
    };
    int at = 1; // the one that starts first
    // For a request and reply, the server is drawn up to its receive, where 0 received >= 0 sent
    // makes it wait. The client runs through its send, which makes that 0 >= 1, then waits at its
    // own receive; the server can now take the request and answer.
    while (!sides[0].ended() || !sides[1].ended()) {
        side& self = sides[at];
        side& other = sides[1 - at];
        // Where both would wait, the one at hand is drawn on: the runs never come to that.
        if (waits(self, other) && !waits(other, self)) {
            // The turn passes only to a side that can go on, so the two cannot hand it back and
            // forth forever.
            at = 1 - at;
            continue;
        }
        if (self.ended()) {
            at = 1 - at;
            continue;
        }
        const event& now = self.events[self.next++];
        const std::string line = mermaid_label(now.label);
        switch (now.is) {
        case event::kind::call:
            out +=
                std::string("    ") + self.program_id + "->>" + self.socket_id + ": " + line + "\n";
            break;
        case event::kind::print:
        case event::kind::end:
            out += std::string("    Note over ") + self.program_id + ": " + line + "\n";
            break;
        }
        if (now.receives) {
            ++self.received;
        }
        if (now.sends) {
            // Counted even if no packet was captured for it, or the other side's receive would be
            // held back.
            ++self.sent;
            // 28 bytes are the shortest IPv4 header, 20, and UDP's 8.
            if (datagram < packets.size() && packets[datagram].size() >= 28) {
                const std::string& packet = packets[datagram++];
                // The low four bits of the first byte give the header's length in 32-bit words:
                // 0x45 means 5 * 4 = 20, which puts the ports at 20 and 22 and the payload at 28.
                const std::size_t header =
                    std::size_t{static_cast<unsigned char>(packet[0]) & 0x0FU} * 4U;
                out += std::string("    ") + self.socket_id + "->>W: " +
                       mermaid_label(endpoint_of(packet, 12, header) + " → " +
                                     endpoint_of(packet, 16, header + 2)) +
                       "\n";
                out +=
                    std::string("    W->>") + other.socket_id + ": " +
                    (packet.size() > header + 8 ? mermaid_label(hex_of(packet.substr(header + 8)))
                                                : std::string("(no bytes)")) +
                    "\n";
            } else {
                out += std::string("    ") + self.socket_id + "->>W: (not seen on the wire)\n";
            }
        }
    }
    return out;
}
