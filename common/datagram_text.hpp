// Received bytes as text: up to the first zero byte, and never past what arrived.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

inline std::string_view datagram_text(const char* bytes, std::size_t count)
{
    return {bytes, ::strnlen(bytes, count)};
}
