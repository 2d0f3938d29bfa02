// Reading UTF-8 text one character at a time, and making outside text safe to show.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

// The text with every character that a terminal or a viewer could take for a command replaced by
// '?': the C0 controls other than tab and newline, DEL, the C1 controls (U+0080-U+009F), and any
// byte that starts no well-formed UTF-8 sequence (a lone 0x9B is CSI to an 8-bit terminal). Other
// characters, accented letters and the like, pass unchanged. For text that comes from a file or
// from the compass (names, version texts, values quoted in messages) on its way to the terminal,
// the log or a message box.
std::string printable_text(std::string_view text);

}  // namespace q47
