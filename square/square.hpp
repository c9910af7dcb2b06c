// The square reply: the number times itself in signed 32-bit arithmetic that wraps around.
#pragma once

#include <cstdint>

// Multiplied as unsigned, where wrapping is defined; the low 32 bits read back as signed.
constexpr std::int32_t square_of(std::int32_t number)
{
    auto bits = static_cast<std::uint32_t>(number);
    return static_cast<std::int32_t>(bits * bits);
}
