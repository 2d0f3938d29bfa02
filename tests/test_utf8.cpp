// The shared UTF-8 reader: which byte runs start a character, and which do not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/log.h"
#include "link/utf8.h"

namespace q47 {
namespace {

TEST(Utf8, SequenceAtTellsCharactersFromStrayBytes) {
    struct Case {
        std::string bytes;
        std::optional<char32_t> code_point;  // nothing: no character starts here
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x8C\x8A", U'\U0001F30A', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC3", std::nullopt, 0},              // cut short
        {"\xE2\x82", std::nullopt, 0},          // cut short
        {"\xA9", std::nullopt, 0},              // a continuation byte on its own
        {"\xC3(", std::nullopt, 0},             // no continuation byte after the lead
        {"\xC0\xA9", std::nullopt, 0},          // overlong ')'
        {"\xE0\x80\x80", std::nullopt, 0},      // overlong NUL
        {"\xF0\x80\x80\x80", std::nullopt, 0},  // overlong NUL
        {"\xED\xA0\x80", std::nullopt, 0},      // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 0},  // past U+10FFFF
        {"\xFF", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto sequence = utf8_sequence_at(c.bytes, 0);
        ASSERT_EQ(sequence.has_value(), c.code_point.has_value())
            << testing::PrintToString(c.bytes);
        if (!sequence) continue;
        EXPECT_EQ(sequence->code_point, *c.code_point) << testing::PrintToString(c.bytes);
        EXPECT_EQ(sequence->length, c.length) << testing::PrintToString(c.bytes);
    }
    // Read from inside a text, and past its end.
    const std::string text = "a\xC3\xA9";
    EXPECT_EQ(utf8_sequence_at(text, 1)->code_point, U'\u00E9');
    EXPECT_FALSE(utf8_sequence_at(text, 2).has_value());
    EXPECT_FALSE(utf8_sequence_at(text, 3).has_value());
}

// Outside text on its way to a terminal, the log or a box: every control character, and every
// byte that is no character, becomes '?'; letters of any script stay.
TEST(Utf8, PrintableTextKeepsCharactersAndReplacesControls) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Reef 12 m", "Reef 12 m"},
        {"tab\there\nnext line", "tab\there\nnext line"},
        {"\x1b]0;title\x07", "?]0;title?"},  // an OSC that would set the terminal's title
        {"\x1b"
         "c",
         "?c"},  // a full terminal reset
        {"carriage\rreturn", "carriage?return"},
        {"del\x7f", "del?"},
        {"\xc2\x9b"
         "31m",
         "?31m"},  // CSI as a C1 character
        {"\x9b"
         "31m",
         "?31m"},  // CSI as a lone byte (not UTF-8)
        {"Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is past the C1 range
        {std::string("nul\0byte", 8), "nul?byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.in;
}

TEST(Utf8, TheLogNeverHoldsAControlCharacter) {
    Log log;
    std::string seen;
    log.set_listener([&seen](const std::string& line) { seen = line; });
    log.log("GPS name \x1b[2Jgone");
    EXPECT_EQ(log.messages().back(), "GPS name ?[2Jgone");
    EXPECT_EQ(seen.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace q47
