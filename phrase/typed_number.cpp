/*
 * Scanning reads one character too far to learn where a number ends, so that character is pushed
 * back and the next call resumes on it. After not_a_number the offending character is still
 * waiting, so a caller that asks again without discard_line gets the same answer forever.
 */
#include "phrase/typed_number.hpp"

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t magnitude_cap = std::int64_t{1} << 31; // |INT32_MIN|

bool is_digit(int c) { return c >= '0' && c <= '9'; }

} // namespace

typed_number read_typed_number(std::FILE* in)
{
    int c = std::getc(in);
    while (c != EOF && std::isspace(c)) {
        c = std::getc(in);
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(in);
    }
    if (c == EOF) {
        return {typed::ended, 0};
    }
    if (!is_digit(c)) {
        std::ungetc(c, in);
        return {typed::not_a_number, 0};
    }
    // Past the cap every further digit only makes the number larger: the bound it reads as is
    // settled, and the magnitude never overflows.
    std::int64_t magnitude = 0;
    for (; is_digit(c); c = std::getc(in)) {
        if (magnitude <= magnitude_cap) {
            magnitude = magnitude * 10 + (c - '0');
        }
    }
    if (c != EOF) {
        std::ungetc(c, in);
    }
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = negative ? -magnitude : magnitude;
    // For 99999999999 the loop stops growing at 9999999999, its tenth digit, and the result is
    // 2147483647; -2147483648 passes unchanged, being low itself.
    value = value < low ? low : value > high ? high : value;
    return {typed::number, static_cast<std::int32_t>(value)};
}

void discard_line(std::FILE* in)
{
    int c = std::getc(in);
    while (c != EOF && c != '\n') {
        c = std::getc(in);
    }
}
