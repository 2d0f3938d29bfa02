// Upper-case hexadecimal formatting with a fixed number of digits.
#include "link/bytes.h"

#include <cstdio>

namespace q47 {

namespace {
std::string hex_digits(unsigned value, int width) {
    char buf[16];
    // The width is a minimum filled with zeros, not a cut: hex2(10) gives "0A", but hex2(0x1FF)
    // gives "1FF".
    std::snprintf(buf, sizeof buf, "%0*X", width, value);
    return buf;
}
}  // namespace

std::string hex2(unsigned value) {
    return hex_digits(value, 2);
}
std::string hex4(unsigned value) {
    return hex_digits(value, 4);
}
std::string hex8(unsigned value) {
    return hex_digits(value, 8);
}

std::string hex_bytes(const Bytes& data) {
    std::string text;
    // The space goes before each byte but the first, so empty data gives an empty string.
    for (std::size_t i = 0; i < data.size(); ++i) text += (i ? " " : "") + hex2(data[i]);
    return text;
}

}  // namespace q47
