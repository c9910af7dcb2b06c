// The number on the wire: 4 bytes, one signed 32-bit integer in the host's own byte order.
#pragma once

#include <cstdint>

// Receive straight into one with `sizeof`: the kernel cuts a longer datagram to its first 4
// bytes, and a shorter one overwrites only the leading bytes, so the rest keep their old value.
using number_datagram = std::int32_t;
static_assert(sizeof(number_datagram) == 4);
