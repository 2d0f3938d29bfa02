// The kinds of white space the formats of this program mean, and trimming by one of them. Each
// format has its own idea of white space, so the kind is always named where text is trimmed.
#pragma once

#include <string_view>

namespace q47 {

// As the C library's isspace in the "C" locale: space, tab, line feed, vertical tab, form feed,
// carriage return. What a user's number text (a coordinate, a declination) may be surrounded by.
inline bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// XML's white space: space, tab, line feed and carriage return, nothing else.
inline bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The wider set that the firmware's tools strip from a version text: tab to carriage return, the
// four information separators (0x1C-0x1F) and space.
inline bool is_version_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20);
}

// The text without the characters `drop` accepts at its start and its end.
inline std::string_view trim(std::string_view text, bool (*drop)(char)) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace q47
