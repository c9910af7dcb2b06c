// The walkthrough's pictures: a Mermaid sequence diagram of one exchange, drawn from the two
// programs' traces (normalised as the walkthrough's rules say) and the datagrams captured on the
// link, never by hand. Lifelines: the client (or sender), its socket, the wire, the server's (or
// receiver's) socket, the server. Drawn: each call of the exchange (socket, setsockopt, bind,
// sendto, sendmsg, recvfrom, recvmsg, close of the socket), each datagram with its addresses and
// bytes, each line printed, and each end. Left to the trace blocks: the descriptor probes, the
// signal set-up, the C library's own calls, and the receives that only look (MSG_DONTWAIT) and
// find nothing.
#pragma once

#include <string>
#include <vector>

struct diagram_party {
    std::string program; // "phrase_client"
    std::string socket;  // the lifeline of its socket: "client socket"
    std::string trace;   // normalised
};

// `left` is the client or sender, `right` the server or receiver, which starts first. Their
// calls are put in the order they can happen: a program runs on until a receive that needs a
// datagram not yet sent (or, for one that a signal breaks off, until the other program has
// ended), and the other runs meanwhile. `packets` are the datagrams in the order they crossed
// `wire`, from the network layer up; the n-th send carries the n-th.
std::string sequence_diagram(const diagram_party& left, const diagram_party& right,
                             const std::string& wire, const std::vector<std::string>& packets);

// Text as a Mermaid label shows it: what Mermaid reads as syntax (";", "#", "<", ">") as its
// entity codes, and strace's "\n" as a line break.
std::string mermaid_label(const std::string& text);
