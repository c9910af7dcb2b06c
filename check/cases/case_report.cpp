#include "check/cases/case_report.hpp"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

namespace {

// A kind letter, the difference's fields, each as its length in decimal, a colon and its bytes
// (which may hold zero bytes), then how it is shown.
std::string encoded(char kind, const difference& found)
{
    std::string out(1, kind);
    for (const std::string* field : {&found.what, &found.expected, &found.got}) {
        out += std::to_string(field->size()) + ":" + *field;
    }
    out += static_cast<char>('0' + static_cast<int>(found.shown));
    return out;
}

} // namespace

std::string held_report() { return "o"; }

std::string differs_report(const difference& found)
{
    return encoded(found.reached ? 'd' : 'e', found);
}

std::string broken_report(const difference& why) { return encoded('b', why); }

case_outcome lost_report(std::string why)
{
    case_outcome outcome;
    outcome.is = case_outcome::kind::lost;
    outcome.first.what = "the case's report";
    outcome.first.got = std::move(why);
    return outcome;
}

// The report is taken strictly: one kind letter, three fields and one shown digit for `d` (a
// difference), `e` (one before the row's behaviour was reached) and `b`, the letter alone for `o`,
// and nothing after. Anything else did not come from the case's process alone, or not whole, and
// is no verdict.
case_outcome decoded_report(const std::string& message)
{
    if (message.empty()) {
        return lost_report("the case ended without a word");
    }
    if (message == held_report()) {
        return {};
    }
    if (message[0] != 'd' && message[0] != 'e' && message[0] != 'b') {
        return lost_report("malformed");
    }
    case_outcome outcome;
    outcome.is = message[0] == 'b' ? case_outcome::kind::broken : case_outcome::kind::differs;
    outcome.first.reached = message[0] != 'e';
    std::size_t at = 1;
    for (std::string* field : {&outcome.first.what, &outcome.first.expected, &outcome.first.got}) {
        const std::size_t colon = message.find(':', at);
        std::size_t length = 0;
        const char* first = message.data() + at;
        const char* last = message.data() + (colon == std::string::npos ? at : colon);
        const auto [end, error] = std::from_chars(first, last, length);
        if (colon == std::string::npos || colon == at || error != std::errc{} || end != last ||
            length > message.size() - colon - 1) {
            return lost_report("malformed");
        }
        *field = message.substr(colon + 1, length);
        at = colon + 1 + length;
    }
    if (at + 1 != message.size() || message[at] < '0' ||
        message[at] > '0' + static_cast<int>(difference::kind::plain)) {
        return lost_report("malformed");
    }
    outcome.first.shown = static_cast<difference::kind>(message[at] - '0');
    return outcome;
}
