// The checker's report, in this process: how it shows a program's bytes (whatever they are, valid
// UTF-8 with no control in it), a difference as the reader sees it, and the plain and TAP reports
// with the status they give.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/harness/hex.hpp"
#include "check/harness/udp_peer.hpp"
#include "check/report/escaping.hpp"
#include "check/report/report.hpp"

namespace {

// Feeds fixed inputs to the checker's escaping, difference and report functions and compares what
// they give with exact text. The table below drives one parameterised test of both escaping forms,
// and the tests after it check hex, line splitting and single differences directly. The report
// tests combine shared constant cases and outcomes, paired by position, and most pass them through
// report_of. That helper summarises the outcomes, writes the report to a memory stream and returns
// its text with the status. No test changes the shared constants, so the tests can run in any
// order.
struct escaping {
    const char* name;
    std::string bytes;
    std::string shown;  // escaped()
    std::string quoted; // yaml_quoted()
};

// GoogleTest finds this overload by argument-dependent lookup and names the row by it when it
// prints a parameter; otherwise it would dump the struct's raw bytes.
void PrintTo(const escaping& row, std::ostream* out) { *out << row.name; }

// In each row, quoted is shown between double quotes, with a quote inside it escaped as well. A
// backslash is doubled so that a program's own text cannot pass for an escape: the byte 0x09 gives
// \x09, while a typed backslash gives two. Ill-formed input is escaped byte by byte and text after
// it is kept, as cut_by_ascii shows: e5 bc followed by x gives \xe5\xbcx. The zero row needs its
// explicit length, as a plain literal would end at the zero byte.
const escaping escapings[] = {
    {"printable", "ok 34 of 34", "ok 34 of 34", "\"ok 34 of 34\""},
    {"backslash", "a\\q", "a\\\\q", "\"a\\\\q\""},
    {"quote", "say \"ok\"", "say \"ok\"", "\"say \\\"ok\\\"\""},
    {"controls", "\t\n\r\x0b\x1b[2J", "\\x09\\x0a\\x0d\\x0b\\x1b[2J",
     "\"\\x09\\x0a\\x0d\\x0b\\x1b[2J\""},
    {"zero", std::string("a\0b", 3), "a\\x00b", "\"a\\x00b\""},
    {"delete", "\x7f", "\\x7f", "\"\\x7f\""},
    {"utf8", "张三 接收", "张三 接收", "\"张三 接收\""},
    {"four_bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    {"lone_continuation", "\x80", "\\x80", "\"\\x80\""},
    {"lone_c1_byte", "\x9b", "\\x9b", "\"\\x9b\""},
    // A C1 control is well-formed UTF-8, yet a terminal takes U+009B for a CSI.
    {"c1_control", "\xc2\x9b[2J", "\\xc2\\x9b[2J", "\"\\xc2\\x9b[2J\""},
    {"last_c1_control", "\xc2\x9f", "\\xc2\\x9f", "\"\\xc2\\x9f\""},
    {"first_after_c1", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
    // Well-formed too, but no XML 1.0 or YAML reader takes U+FFFE or U+FFFF, and the bidirectional
    // controls reorder what a terminal shows around them; their neighbours are text.
    {"not_a_character", "\xef\xbf\xbe\xef\xbf\xbf", "\\xef\\xbf\\xbe\\xef\\xbf\\xbf",
     "\"\\xef\\xbf\\xbe\\xef\\xbf\\xbf\""},
    {"replacement_character", "\xef\xbf\xbd", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    {"embeddings_and_overrides", "\xe2\x80\xaa\xe2\x80\xae", "\\xe2\\x80\\xaa\\xe2\\x80\\xae",
     "\"\\xe2\\x80\\xaa\\xe2\\x80\\xae\""},
    {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9",
     "\"\\xe2\\x81\\xa6\\xe2\\x81\\xa9\""},
    {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c",
     "\"\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c\""},
    {"beside_the_controls", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
     "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
     "\"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\""},
    {"overlong_two", "\xc0\x80", "\\xc0\\x80", "\"\\xc0\\x80\""},
    {"overlong_three", "\xe0\x80\xaf", "\\xe0\\x80\\xaf", "\"\\xe0\\x80\\xaf\""},
    {"overlong_four", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf", "\"\\xf0\\x80\\x80\\xaf\""},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\xed\\xa0\\x80\""},
    {"past_the_last", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\"\\xf4\\x90\\x80\\x80\""},
    {"no_such_lead", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80", "\"\\xf5\\x80\\x80\\x80\""},
    {"cut_short", "\xe5\xbc", "\\xe5\\xbc", "\"\\xe5\\xbc\""},
    {"cut_by_ascii", "\xe5\xbcx", "\\xe5\\xbcx", "\"\\xe5\\xbcx\""},
};

class Escaping : public testing::TestWithParam<escaping> {};

TEST_P(Escaping, ShowsEveryByteAsValidText)
{
    EXPECT_EQ(escaped(GetParam().bytes), GetParam().shown);
    EXPECT_EQ(yaml_quoted(GetParam().bytes), GetParam().quoted);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bytes, Escaping, testing::ValuesIn(escapings),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Report, ShowsDatagramsInHex)
{
    // An empty datagram gets a word of its own, as no digits at all would look like missing
    // output.
    EXPECT_EQ(hex(""), "(empty)");
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty and hex would give "(empty)".
    EXPECT_EQ(hex(std::string("\x00\xff\x0a", 3)), "00 ff 0a");
}

TEST(Report, MarksALastLineWithoutItsEnd)
{
    EXPECT_EQ(lines_of("a\nb"), (std::vector<std::string>{"a", "b (no line end)"}));
    // The last line feed ends the second, empty line and does not open a third one.
    EXPECT_EQ(lines_of("a\n\n"), (std::vector<std::string>{"a", ""}));
    // Empty text has no lines, so it must not come back as one empty line without its end.
    EXPECT_TRUE(lines_of("").empty());
}

TEST(Report, ShowsADifferenceAsTheReaderThinksOfIt)
{
    // Two lines wanted against one that came: with unequal counts the missing lines all stand
    // before the extra one, and no columns are marked. The line both sides share keeps its place
    // without a sign.
    EXPECT_EQ(shown({"standard output", "a\nb\nc\n", "a\nB\x1b\n", difference::kind::text}),
              "      standard output:\n"
              "          a\n"
              "        - b\n"
              "        - c\n"
              "        + B\\x1b\n");
    // Only the line feed is missing, so the marks lie under the added note: they begin after 8 + 2
    // + 3 = 13 columns and cover its 14 characters, the leading space included.
    EXPECT_EQ(shown({"the log", "bye\n", "bye", difference::kind::text}),
              "      the log:\n        - bye\n        + bye (no line end)\n"
              "             ^^^^^^^^^^^^^^\n");
    // As many lines as wanted: each changed one above the one that came, the change marked in the
    // columns a terminal gives it (a Chinese character takes two), the lines between kept.
    EXPECT_EQ(shown({"standard output",
                     "从 127.0.0.1:35224 位置: 2\n发送回去\n从 127.0.0.1:35224 位置: 3\n",
                     "从 127.0.0.1:39049 位置: 2\n发送回去\n从 127.0.0.1:39049 位置: 3\n",
                     difference::kind::text}),
              "      standard output:\n"
              "        - 从 127.0.0.1:35224 位置: 2\n"
              "        + 从 127.0.0.1:39049 位置: 2\n"
              "                        ^^^^\n"
              "          发送回去\n"
              "        - 从 127.0.0.1:35224 位置: 3\n"
              "        + 从 127.0.0.1:39049 位置: 3\n"
              "                        ^^^^\n");
    // The explicit length keeps the trailing zero, so both sides count 2 bytes and differ in the
    // second alone.
    EXPECT_EQ(shown({"the reply to 2", "ok", std::string("o\0", 2), difference::kind::bytes}),
              "      the reply to 2:\n        expected  2 bytes: 6f 6b  \"ok\"\n"
              "        got       2 bytes: 6f 00  \"o\\x00\"\n");
    // A number is no text: its bytes alone.
    EXPECT_EQ(shown({"the reply to 5", std::string("\x19\0\0\0", 4), "", difference::kind::bytes}),
              "      the reply to 5:\n        expected  4 bytes: 19 00 00 00\n"
              "        got       (empty)\n");
    // The plain kind puts each side on one line, without a count or quotes, but still escapes it.
    EXPECT_EQ(shown({"exit status", "1", "killed by \x1b]", difference::kind::plain}),
              "      exit status:\n        expected  1\n        got       killed by \\x1b]\n");
}

// The report as written to memory, and the status it gives.
struct written {
    std::string text;
    // Stays -1 when the stream could not be opened, which matches none of the statuses the tests
    // expect (0, 1 and 2).
    int status = -1;
};

// An outcome belongs to the row at the same index, so both lists must have the same length and
// order. The summary is computed once and serves both the written totals and the returned status.
written report_of(const std::vector<const check_case*>& rows,
                  const std::vector<case_outcome>& outcomes, report_style style)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates the buffer and grows it as needed; the caller must free it after
    // closing the stream.
    std::FILE* out = open_memstream(&buffer, &size);
    // ADD_FAILURE records the failure and lets the function return a value; an ASSERT macro could
    // not be used here, as it returns void.
    if (out == nullptr) {
        ADD_FAILURE() << "open_memstream";
        return {};
    }
    written seen;
    const folder_summary summary = summarised(rows, outcomes);
    // Only square_client is given a path, which is why reports from this helper head
    // square_server's cases with "(not found)".
    write_report(out, rows, outcomes, summary, {{"square_client", "dir/square_client"}}, style);
    seen.status = summary.status;
    // Closing comes before reading: buffer and size are only sure to describe the whole text once
    // the stream is flushed or closed.
    std::fclose(out);
    // Copied by size, so a zero byte that slipped into a report would show up in the comparison
    // instead of cutting the text short.
    seen.text.assign(buffer, size);
    std::free(buffer);
    return seen;
}

const check_case replies{"square_client", "prints the reply", level::protocol, "", 8, nullptr};
// The fourth field is the reason that a report gives after "without it:" or "why:", and the 8 is
// the limit in seconds quoted when the case times out.
const check_case ends{
    "square_client", "ends at the end of its input", level::sound, "a client that never ends", 8,
    nullptr};
const check_case logs{"square_server", "logs each request", level::protocol, "", 8, nullptr};

// A default outcome is one that held: the reports show it as ok and count it as expected.
const case_outcome held{};
// The escape byte in the name and the quote among the bytes that came test the quoting of a TAP
// block; as hex, those bytes are ff 22.
const case_outcome differs{
    case_outcome::kind::differs,
    {"the reply\x1b", "ok", std::string("\xff\"", 2), difference::kind::bytes}};
// For a case that could not run, the first text says what failed and the third says why; the
// reports join them with a colon. The inner quotes must come out escaped in YAML.
const case_outcome broken{case_outcome::kind::broken,
                          {"the case's namespaces", "", "unshare: \"no\""}};
// There is no difference to show here, so the report takes its "timed out after 8 s" from the
// row's own limit.
const case_outcome late{case_outcome::kind::timed_out, {}};
const case_outcome other_reply{
    case_outcome::kind::differs,
    {"the reply", "ok", std::string("\xff\"", 2), difference::kind::bytes}};

TEST(Report, PlainPerProgramAndCase)
{
    // Two rows of one program share a heading and a total, while the last lines count by level
    // across programs: of the two protocol rows one held, hence 1 of 2, and the only sound row
    // timed out, hence 0 of 1.
    const auto seen = report_of({&replies, &ends, &logs}, {held, late, other_reply}, {});
    EXPECT_EQ(seen.text, "square_client (dir/square_client)\n"
                         "  ok    prints the reply\n"
                         "  FAIL  [sound] ends at the end of its input\n"
                         "      timed out after 8 s\n"
                         "      without it: a client that never ends\n"
                         "  square_client: 1 of 2 as expected\n"
                         "square_server (not found)\n"
                         "  FAIL  logs each request\n"
                         "      the reply:\n"
                         "        expected  2 bytes: 6f 6b  \"ok\"\n"
                         "        got       2 bytes: ff 22\n"
                         "  square_server: 0 of 1 as expected\n"
                         "protocol: 1 of 2 as expected\n"
                         "sound: 0 of 1 as expected\n");
    // A difference and a timeout are both failures of the program, hence 1 and not 2.
    EXPECT_EQ(seen.status, 1);
}

// Whatever a program or a path holds reaches the report escaped: the program's path in its
// header, what a case names (which may quote the program's standard error), a case's message.
TEST(Report, EscapesWhatCameFromOutside)
{
    const case_outcome forged{
        case_outcome::kind::differs,
        {"the log (its standard error began: \x1b[2J\r\x0bok)", "a", "b", difference::kind::plain}};
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the 2
    // would be read as part of \x9b.
    const case_outcome broke{case_outcome::kind::broken,
                             {"the case", "",
                              "\xc2\x9b"
                              "2J"}};
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    // Called directly rather than through report_of, whose path is fixed, since the path must
    // carry control bytes here.
    write_report(out, {&replies, &logs}, {forged, broke},
                 summarised({&replies, &logs}, {forged, broke}),
                 {{"square_client", "dir\x1b]0;x\x07/square_client"}}, {});
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, "square_client (dir\\x1b]0;x\\x07/square_client)\n"
                    "  FAIL  prints the reply\n"
                    "      the log (its standard error began: \\x1b[2J\\x0d\\x0bok):\n"
                    "        expected  a\n"
                    "        got       b\n"
                    "  square_client: 0 of 1 as expected\n"
                    "square_server (not found)\n"
                    "  FAIL  logs each request\n"
                    "      the case could not run: the case: \\xc2\\x9b2J\n"
                    "  square_server: 0 of 1 as expected\n"
                    "protocol: 0 of 2 as expected\n");
}

TEST(Report, InColourOnlyTheVerdicts)
{
    const auto seen = report_of({&replies, &logs}, {held, late}, {.colour = true});
    // The colour codes enclose the word alone and the padding follows the reset: ok with 4 spaces
    // and FAIL with 2 both fill 6 columns, so the titles stay aligned.
    EXPECT_NE(seen.text.find("  \033[32mok\033[0m    prints the reply\n"), std::string::npos)
        << seen.text;
    EXPECT_NE(seen.text.find("  \033[31mFAIL\033[0m  logs each request\n"), std::string::npos)
        << seen.text;
}

TEST(Report, TapWithAPlanOfTheCasesRunAndAYamlBlockEach)
{
    // One case that differs and one that could not run, together: the second decides the status, 2
    // rather than 1.
    const auto seen = report_of({&ends, &logs}, {differs, broken}, {.tap = true});
    // A difference gives what, expected and got, with the bytes as bare hex; a case without a
    // verdict gives a single message instead. Only the first has a why, as the second row is not a
    // sound one.
    EXPECT_EQ(seen.text, "TAP version 14\n"
                         "1..2\n"
                         "not ok 1 - square_client: ends at the end of its input (sound)\n"
                         "  ---\n"
                         "  what: \"the reply\\x1b\"\n"
                         "  expected: \"6f 6b\"\n"
                         "  got: \"ff 22\"\n"
                         "  why: \"a client that never ends\"\n"
                         "  ...\n"
                         "not ok 2 - square_server: logs each request (protocol)\n"
                         "  ---\n"
                         "  message: \"the case could not run: the case's namespaces: "
                         "unshare: \\\"no\\\"\"\n"
                         "  ...\n"
                         "# protocol: 0 of 1 as expected\n"
                         "# sound: 0 of 1 as expected\n");
    // A case that could not run gave no verdict: the run's status says so.
    EXPECT_EQ(seen.status, 2);
}

// A case whose report was lost gave no verdict, but what spoiled it ran in the case, the program
// among it: a failure (status 1), not a case that could not run (2), as both report it.
TEST(Report, ALostReportIsAFailure)
{
    const case_outcome lost{case_outcome::kind::lost, {"the case's report", "", "malformed"}};
    const auto plain = report_of({&replies}, {lost}, {});
    EXPECT_EQ(plain.text, "square_client (dir/square_client)\n"
                          "  FAIL  prints the reply\n"
                          "      the case gave no verdict: the case's report: malformed\n"
                          "  square_client: 0 of 1 as expected\n"
                          "protocol: 0 of 1 as expected\n");
    EXPECT_EQ(plain.status, 1);
    const auto tap = report_of({&replies}, {lost}, {.tap = true});
    EXPECT_NE(tap.text.find("not ok 1 - square_client: prints the reply (protocol)\n  ---\n"
                            "  message: \"the case gave no verdict: the case's report: "
                            "malformed\"\n  ...\n"),
              std::string::npos)
        << tap.text;
    EXPECT_EQ(tap.status, 1);
}

// A sound row says what goes wrong without it where it saw the program get there, or where the
// case ran out of time (the program never ended), not where the program never got so far.
TEST(Report, ClaimsASoundReasonOnlyWhereTheFaultWasSeen)
{
    const check_case sound_row{
        "square_client", "reports a lost result", level::sound, "a result lost without a word", 8,
        nullptr};
    // Leaves reached at its default, which counts as having got to the fault, so the reason is
    // printed.
    const case_outcome seen{case_outcome::kind::differs, {"exit status", "1", "0"}};
    case_outcome early = seen;
    // The only change from the copied outcome, so a missing reason in the report can come from
    // nothing else.
    early.first.reached = false;
    // The same row three times, so the three entries can differ only through their outcomes.
    const auto plain = report_of({&sound_row, &sound_row, &sound_row}, {seen, early, late}, {});
    EXPECT_EQ(plain.text, "square_client (dir/square_client)\n"
                          "  FAIL  [sound] reports a lost result\n"
                          "      exit status:\n        expected  1\n        got       0\n"
                          "      without it: a result lost without a word\n"
                          "  FAIL  [sound] reports a lost result\n"
                          "      exit status:\n        expected  1\n        got       0\n"
                          "  FAIL  [sound] reports a lost result\n"
                          "      timed out after 8 s\n"
                          "      without it: a result lost without a word\n"
                          "  square_client: 0 of 3 as expected\n"
                          "sound: 0 of 3 as expected\n");
    const auto tap = report_of({&sound_row, &sound_row}, {seen, early}, {.tap = true});
    const auto first = tap.text.find("  why: ");
    EXPECT_NE(first, std::string::npos) << tap.text;
    // Searching on from first + 1 proves that the reason appears once for the two cases. Had the
    // first search failed, npos + 1 would wrap to 0 and this would merely search from the start
    // again.
    EXPECT_EQ(tap.text.find("  why: ", first + 1), std::string::npos) << tap.text;
}

TEST(Report, AllHeldIsStatusZero)
{
    const auto seen = report_of({&replies}, {held}, {.tap = true});
    // A case that held gets no YAML block, and a level with no cases gets no total: there is no
    // line for sound.
    EXPECT_EQ(seen.text, "TAP version 14\n1..1\nok 1 - square_client: prints the reply "
                         "(protocol)\n# protocol: 1 of 1 as expected\n");
    EXPECT_EQ(seen.status, 0);
}

} // namespace
