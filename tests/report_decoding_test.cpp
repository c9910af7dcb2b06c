// The checker takes a case's report strictly: one whole report is a verdict, anything else (a
// program's bytes joined to it, a cut one, a length past the end) is a report lost, no verdict;
// and what the case writes reads back as it was.

#include <string>

#include <gtest/gtest.h>

#include "check/cases/case_report.hpp"

namespace {

using kind = case_outcome::kind;

struct report_row {
    const char* name;
    std::string message;
    kind is;
    std::string got{}; // for a verdict that differs, or for why it is none
};

void PrintTo(const report_row& row, std::ostream* out) { *out << row.name; }

const report_row rows[] = {
    {"ok", "o", kind::ok},
    {"differs", "d3:abc1:x2:yz0", kind::differs, "yz"},
    {"zero_bytes_within", std::string("d1:a1:") + '\0' + "2:b" + '\0' + "1", kind::differs,
     std::string("b") + '\0'},
    {"broken", "b8:the case0:5:hello2", kind::broken, "hello"},
    {"before_the_behaviour", "e3:abc1:x2:yz0", kind::differs, "yz"},
    {"empty", "", kind::lost, "the case ended without a word"},
    {"ok_twice", "oo", kind::lost, "malformed"},
    {"ok_with_fields", "o0:0:0:0", kind::lost, "malformed"},
    {"ok_before_a_report", "od1:a1:b1:c0", kind::lost, "malformed"},
    {"unknown_kind", "x1:a1:b1:c0", kind::lost, "malformed"},
    {"no_length", "d:a1:b1:c0", kind::lost, "malformed"},
    {"signed_length", "d-1:a1:b1:c0", kind::lost, "malformed"},
    {"length_not_a_number", "dx:a1:b1:c0", kind::lost, "malformed"},
    // A length with more before its colon: "1x" is no length of 1.
    {"length_then_junk", "d1x:a1:b1:c0", kind::lost, "malformed"},
    {"length_with_a_space", "d 1:a1:b1:c0", kind::lost, "malformed"},
    {"length_past_the_end", "d1:a1:b9:c0", kind::lost, "malformed"},
    {"length_past_every_bound", "d99999999999999999999:a", kind::lost, "malformed"},
    {"no_shown", "d1:a1:b1:c", kind::lost, "malformed"},
    {"shown_out_of_range", "d1:a1:b1:c3", kind::lost, "malformed"},
    {"bytes_after", "d1:a1:b1:c0o", kind::lost, "malformed"},
    {"cut", "d1:a1:b", kind::lost, "malformed"},
};

class ReportDecoding : public testing::TestWithParam<report_row> {};

TEST_P(ReportDecoding, TakesOnlyOneWholeReport)
{
    const report_row& row = GetParam();
    const case_outcome outcome = decoded_report(row.message);
    EXPECT_EQ(outcome.is, row.is);
    if (row.is != kind::ok) {
        EXPECT_EQ(outcome.first.got, row.got);
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportDecoding, testing::ValuesIn(rows),
                         [](const auto& row) { return std::string(row.param.name); });

// A difference from before the row's behaviour comes as one, marked so; any other as reached.
TEST(ReportDecoding, TellsADifferenceBeforeTheBehaviour)
{
    EXPECT_FALSE(decoded_report("e1:a1:b1:c0").first.reached);
    EXPECT_TRUE(decoded_report("d1:a1:b1:c0").first.reached);
}

// What a case writes, read back: each kind, each way of showing, every byte in the fields.
struct round_trip {
    const char* name;
    std::string report;
    kind is;
    difference first;
};

void PrintTo(const round_trip& row, std::ostream* out) { *out << row.name; }

const difference with_every_byte = [] {
    difference found{"the request", "a datagram", "", difference::kind::bytes};
    for (int byte = 0; byte < 256; ++byte) {
        found.got += static_cast<char>(byte);
    }
    return found;
}();

const difference before{"the bind", "bind success", "", difference::kind::text, false};

const round_trip trips[] = {
    {"held", held_report(), kind::ok, {}},
    {"differs", differs_report(with_every_byte), kind::differs, with_every_byte},
    {"before_the_behaviour", differs_report(before), kind::differs, before},
    {"plain",
     differs_report({"the program's sandbox", "started", "bwrap: no", difference::kind::plain}),
     kind::differs,
     {"the program's sandbox", "started", "bwrap: no", difference::kind::plain}},
    {"broken",
     broken_report({"the case's namespaces", "", "unshare: refused"}),
     kind::broken,
     {"the case's namespaces", "", "unshare: refused"}},
    {"empty_fields", differs_report({"", "", ""}), kind::differs, {"", "", ""}},
};

class ReportRoundTrip : public testing::TestWithParam<round_trip> {};

TEST_P(ReportRoundTrip, ReadsBackAsWritten)
{
    const round_trip& row = GetParam();
    const case_outcome outcome = decoded_report(row.report);
    EXPECT_EQ(outcome.is, row.is);
    EXPECT_EQ(outcome.first.what, row.first.what);
    EXPECT_EQ(outcome.first.expected, row.first.expected);
    EXPECT_EQ(outcome.first.got, row.first.got);
    EXPECT_EQ(outcome.first.shown, row.first.shown);
    EXPECT_EQ(outcome.first.reached, row.first.reached);
    // Cut anywhere, or with a byte more, it is no verdict.
    for (std::size_t cut = 0; cut < row.report.size(); ++cut) {
        EXPECT_EQ(decoded_report(row.report.substr(0, cut)).is, kind::lost) << cut;
    }
    EXPECT_EQ(decoded_report(row.report + "o").is, kind::lost);
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportRoundTrip, testing::ValuesIn(trips),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
