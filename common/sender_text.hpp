// The sender of a request as the servers log it: its address as dotted-decimal text; the port
// goes into the log in host byte order, as ntohs gives it.
#pragma once

#include <array>

#include <netinet/in.h>

// inet_ntop formats through sprintf, which costs more than all the rest of a request, and
// requests mostly come from one address (the clients run on the server's own host): the text is
// made again only when the address changes. `text` always shows `address`.
struct sender_text {
    in_addr address{};
    std::array<char, INET_ADDRSTRLEN> text{"0.0.0.0"};
};

// The dotted-decimal text of `sender`'s address.
const char* address_text(sender_text& last, const sockaddr_in& sender);
