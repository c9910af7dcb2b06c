// The printed text of received bytes: exactly the bytes before the first zero byte, or all of
// them, and never a byte past the received count (the buffer here ends right there, so the
// address sanitizer catches any read beyond it).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/datagram_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto received = std::make_unique<char[]>(size);
    std::memcpy(received.get(), data, size);
    std::string_view text = datagram_text(received.get(), size);

    std::size_t expected = 0;
    while (expected < size && data[expected] != 0) {
        ++expected;
    }
    if (text.data() != received.get() || text.size() != expected) {
        std::abort();
    }
    return 0;
}
