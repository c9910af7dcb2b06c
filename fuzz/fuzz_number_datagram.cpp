// The receive rule of the number: a datagram received into the 4-byte integer overwrites as many
// leading bytes as it has, at most 4, and the others keep what the number held. Checked through a
// real datagram socket, as the programs receive.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>

#include "common/number_datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int ends[2] = {-1, -1};
    if (ends[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) < 0) {
        std::abort();
    }
    if (size < 4) {
        return 0;
    }
    // The first 4 bytes are what the number held; the rest is the datagram.
    number_datagram number = 0;
    std::memcpy(&number, data, sizeof number);
    const std::uint8_t* datagram = data + 4;
    std::size_t length = size - 4;
    if (length > 4096) {
        length = 4096;
    }

    unsigned char expected[4];
    std::memcpy(expected, &number, sizeof expected);
    std::size_t taken = length < 4 ? length : 4;
    std::memcpy(expected, datagram, taken);

    if (send(ends[0], datagram, length, 0) != static_cast<ssize_t>(length)) {
        std::abort();
    }
    ssize_t n = recv(ends[1], &number, sizeof number, 0);
    if (n != static_cast<ssize_t>(taken) || std::memcmp(&number, expected, sizeof number) != 0) {
        std::abort();
    }
    return 0;
}
