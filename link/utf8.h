// Reading UTF-8 text one character at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace q47 {

struct Utf8Sequence {
    char32_t code_point;
    std::size_t length;  // bytes, 1 to 4
};

// The character whose well-formed UTF-8 sequence starts at text[i], and the sequence's length.
// Nothing when the bytes there do not start one: a continuation or stray byte, a sequence cut
// short, an overlong form (0xC0 0xA9 for ')'), a surrogate or a value past U+10FFFF. Callers
// decide what such a byte means: an error, or one character of its own.
std::optional<Utf8Sequence> utf8_sequence_at(std::string_view text, std::size_t i);

}  // namespace q47
