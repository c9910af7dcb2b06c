// The console reading rules against a second statement of them, written over a string: for any
// input, each prompt must give the same number (or none), and stop at the same place.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phrase/typed_number.hpp"

namespace {

struct model_reader {
    std::string_view input;
    std::size_t at = 0;

    static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    typed_number next()
    {
        while (at < input.size() && space(input[at])) {
            ++at;
        }
        bool negative = false;
        if (at < input.size() && (input[at] == '+' || input[at] == '-')) {
            negative = input[at] == '-';
            ++at;
        }
        if (at == input.size()) {
            return {typed::ended, 0};
        }
        if (!digit(input[at])) {
            return {typed::not_a_number, 0};
        }
        std::size_t first = at;
        while (at < input.size() && digit(input[at])) {
            ++at;
        }
        std::string_view digits = input.substr(first, at - first);
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        // Ten digits at most fit in 64 bits with room to spare; more are beyond any bound.
        long long magnitude =
            digits.size() > 10 ? (1LL << 40) : std::atoll(std::string(digits).c_str());
        long long value = negative ? -magnitude : magnitude;
        value = std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value));
        return {typed::number, static_cast<std::int32_t>(value)};
    }

    void discard_line()
    {
        std::size_t end = input.find('\n', at);
        at = end == std::string_view::npos ? input.size() : end + 1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0; // fmemopen refuses an empty buffer; the empty input is a unit test
    }
    std::string input(reinterpret_cast<const char*>(data), size);
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    if (in == nullptr) {
        std::abort();
    }
    model_reader model{input};
    // Every prompt takes at least one character or ends, so this many prompts always suffice.
    for (std::size_t prompt = 0; prompt <= size + 1; ++prompt) {
        typed_number got = read_typed_number(in);
        typed_number expected = model.next();
        if (got.kind != expected.kind || got.value != expected.value) {
            std::fprintf(stderr, "prompt %zu: got %d/%d, expected %d/%d\n", prompt,
                         static_cast<int>(got.kind), got.value, static_cast<int>(expected.kind),
                         expected.value);
            std::abort();
        }
        if (got.kind == typed::ended) {
            break;
        }
        if (got.kind == typed::not_a_number) {
            discard_line(in);
            model.discard_line();
        }
        // What stays for the next prompt is the same.
        if (std::ftell(in) != static_cast<long>(model.at)) {
            std::abort();
        }
    }
    std::fclose(in);
    return 0;
}
