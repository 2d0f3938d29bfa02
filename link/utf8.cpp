// UTF-8 sequences.
#include "link/utf8.h"

namespace q47 {

// Decodes UTF-8 strictly, one sequence at a time, and builds the masking of control characters on
// that decoder. The masking loop moves its index by the decoded length, or by one byte when
// decoding fails, so it always reaches the end.
std::optional<Utf8Sequence> utf8_sequence_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // The first check keeps i below the size, so this subtraction cannot wrap, and the loop below
    // stays inside the text.
    if (length == 0 || text.size() - i < length) return std::nullopt;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? (lead & 0x1F)
                  : length == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: 0xC3 0xA9 starts as 0x03 and becomes (0x03 << 6) |
        // 0x29 = 0xE9.
        cp = (cp << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not characters.
    const bool overlong =
        (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    return Utf8Sequence{cp, length};
}

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8_sequence_at(text, i);
        if (!sequence) {
            out += '?';
            ++i;
            continue;
        }
        const char32_t c = sequence->code_point;
        const bool control = (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
        if (control)
            out += '?';
        else
            out.append(text.substr(i, sequence->length));
        // A control of two bytes, such as 0xC2 0x9B, is passed whole and leaves a single '?'.
        i += sequence->length;
    }
    return out;
}

}  // namespace q47
