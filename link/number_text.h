// Whole numbers as typed on a command line, shared by q47dpv-cli and q47dpv-sim: decimal ("255")
// or hexadecimal after a 0x prefix ("0xFF").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace q47 {

// A whole number in decimal, or in hexadecimal after "0x" or "0X", at most `max`. Leading zeros
// are fine ("010" is ten, not octal). A sign, white space, any other character, an empty digit
// part and a value above `max` are refused, however many digits it has.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max);

}  // namespace q47
