// Byte buffers and the hexadecimal forms used in messages and log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q47 {

using Bytes = std::vector<std::uint8_t>;

// "0x" is not included: callers write it where the text needs it.
std::string hex2(unsigned value);  // two upper-case digits, for a byte
std::string hex4(unsigned value);  // four digits, for a compass address
std::string hex8(unsigned value);  // eight digits, for a flash address
// Each byte as two upper-case digits, joined by single spaces ("52 55 50 44 23 00").
std::string hex_bytes(const Bytes& data);

}  // namespace q47
