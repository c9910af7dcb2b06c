// How phrase_client reads the number for one prompt from its console.
#pragma once

#include <cstdint>
#include <cstdio>

enum class typed {
    number,       // `value` holds it
    not_a_number, // no digit came (after a sign, which is taken); what came stays in the input
    ended,        // the input ended before a number
};

struct typed_number {
    typed kind;
    std::int32_t value;
};

// Skips white space, line ends included, then takes an optional sign and the digits; whatever
// follows them stays in `in` for the next prompt. A number beyond the signed 32-bit range reads as
// the nearest bound, however many digits it has: it is never wrapped.
typed_number read_typed_number(std::FILE* in);

// Drops the rest of the current input line, its line end included.
void discard_line(std::FILE* in);
