// The shared UTF-8 reader: which byte runs start a character, and which do not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace q47
