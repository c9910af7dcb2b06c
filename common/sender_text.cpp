#include "common/sender_text.hpp"

#include <arpa/inet.h>

const char* address_text(sender_text& last, const sockaddr_in& sender)
{
    if (sender.sin_addr.s_addr != last.address.s_addr) {
        last.address = sender.sin_addr;
        // The result is not checked: an IPv4 address always fits the 16 bytes.
        inet_ntop(AF_INET, &last.address, last.text.data(), sizeof last.text);
    }
    return last.text.data();
}
