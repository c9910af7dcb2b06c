// The console reading rules of phrase_client, on their own: what each prompt takes, and what
// stays in the input for the next one.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "phrase/typed_number.hpp"

// Found by argument-dependent lookup, so beside the type, not in the unnamed namespace.
bool operator==(const typed_number& a, const typed_number& b)
{
    return a.kind == b.kind && a.value == b.value;
}

void PrintTo(const typed_number& read, std::ostream* out)
{
    // Indexed by the enum's numeric value, so the names must stand in the order of typed's
    // enumerators; a further kind needs its name here, or printing it reads past the array.
    const char* kinds[] = {"number", "not_a_number", "ended"};
    *out << kinds[static_cast<int>(read.kind)] << " " << read.value;
}

namespace {

struct reading {
    const char* name;
    std::string input;
    std::vector<typed_number> prompts; // what successive reads give, discarding after a non-number
    std::string left;                  // what stays unread after them
};

void PrintTo(const reading& row, std::ostream* out) { *out << row.name; }

constexpr typed_number number(std::int32_t value) { return {typed::number, value}; }
constexpr typed_number not_a_number{typed::not_a_number, 0};
constexpr typed_number ended{typed::ended, 0};

// In sign_without_digits a space follows the minus, so the first read gives not_a_number, the rest
// of that line is dropped and the second read gives 5; a sign that meets the end of the input
// gives ended instead. Values out of range stop at the nearest limit: 4294967298 is 2 modulo 2^32,
// so a wrapped read would show as 2, not INT32_MAX.
const reading readings[] = {
    {"rest_of_the_line_stays", "1 2\n", {number(1)}, " 2\n"},
    {"white_space_and_line_ends_skipped", " \t\n\r\v\f+7x", {number(7)}, "x"},
    {"minus", "-12 ", {number(-12)}, " "},
    {"leading_zeros", "0007", {number(7), ended}, ""},
    {"sign_without_digits", "- 3\n5", {not_a_number, number(5)}, ""},
    {"lone_sign_at_the_end", "+", {ended}, ""},
    {"double_sign", "--1\n", {not_a_number, ended}, ""},
    {"not_a_number_line_dropped", "abc 1\n2 ", {not_a_number, number(2)}, " "},
    {"nul_byte_is_not_a_number",
     std::string("\0"
                 "9\n8",
                 4),
     {not_a_number, number(8)},
     ""},
    {"non_utf8_bytes", "\xff\xfe\n3", {not_a_number, number(3)}, ""},
    {"extremes", "2147483647 -2147483648", {number(INT32_MAX), number(INT32_MIN)}, ""},
    {"one_past_the_extremes", "2147483648 -2147483649", {number(INT32_MAX), number(INT32_MIN)}, ""},
    {"never_wrapped", "4294967298 -4294967298", {number(INT32_MAX), number(INT32_MIN)}, ""},
    {"twenty_digits", "99999999999999999999;", {number(INT32_MAX)}, ";"},
    {"only_white_space", " \n\n", {ended}, ""},
};

class TypedNumber : public testing::TestWithParam<reading> {};

TEST_P(TypedNumber, Reads)
{
    // The stream reads this buffer in place, so the copy must live until fclose. The size is
    // passed so that the zero byte of the NUL row is read as data.
    std::string input = GetParam().input;
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    for (const auto& expected : GetParam().prompts) {
        typed_number got = read_typed_number(in);
        EXPECT_EQ(got, expected);
        if (got.kind == typed::not_a_number) {
            discard_line(in);
        }
    }
    // A read that swallowed the character after a number would show here: "+7x" must still hold
    // its x.
    std::string left;
    for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
        left += static_cast<char>(c);
    }
    EXPECT_EQ(left, GetParam().left);
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedNumber, testing::ValuesIn(readings),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TypedNumberLong, TenThousandDigitsSaturate)
{
    // No built-in integer holds 10000 digits, so the value must be capped while the digits are
    // still being taken. The second read, giving 1, shows that none of them stayed behind.
    std::string input = "-" + std::string(10000, '7') + " 1";
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_typed_number(in), number(INT32_MIN));
    EXPECT_EQ(read_typed_number(in), number(1));
    std::fclose(in);
}

} // namespace
