// The reply for a number, against a second statement of both protocols: the phrase table, and the
// square as the low 32 bits of the exact product.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "phrase/phrase_table.hpp"
#include "square/square.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    std::int32_t number = 0;
    std::memcpy(&number, data, sizeof number);

    const char* texts[] = {"mivex666", "ruko good", "mivex888", "bye"};
    std::string_view expected = number >= 1 && number <= 4 ? texts[number - 1] : "";
    if (phrase_for(number) != expected) {
        std::abort();
    }

    std::int64_t exact = std::int64_t{number} * std::int64_t{number};
    std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(exact));
    std::int32_t wrapped = low >= 0x80000000U
                               ? static_cast<std::int32_t>(low - 0x80000000U) + INT32_MIN
                               : static_cast<std::int32_t>(low);
    if (square_of(number) != wrapped) {
        std::abort();
    }
    return 0;
}
