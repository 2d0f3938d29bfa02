// Decoding the slots of the GPS memory image, the locale-free coordinate texts, and the commit of
// the editor's texts into one slot.
#include "gps/gps_image.h"

#include <charconv>  // also defines __cpp_lib_to_chars where it is complete
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "link/error.h"
#include "link/text.h"
#include "link/utf8.h"

// Floating-point to_chars/from_chars ignore the locale by definition. Standard libraries that lack
// them (older libc++ on macOS) get strtod/snprintf run under the "C" locale for this thread.
#if defined(__cpp_lib_to_chars) && !defined(Q47_FORCE_C_LOCALE_NUMBERS)
#define Q47_FLOAT_CHARCONV 1
#else
#define Q47_FLOAT_CHARCONV 0
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#endif

namespace q47 {

namespace {

#if !Q47_FLOAT_CHARCONV
// Switches this thread to the "C" locale for the scope's life (uselocale is per thread, so other
// threads, and the Qt application's own locale, are not affected).
class CLocaleScope {
  public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (c_) previous_ = uselocale(c_);
    }
    ~CLocaleScope() {
        if (c_) {
            uselocale(previous_);
            freelocale(c_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

  private:
    locale_t c_;
    locale_t previous_ = static_cast<locale_t>(0);
};
#endif

std::size_t slot_base(int slot) {
    if (slot < 0 || slot >= GPS_SLOTS)
        throw Error("GPS slot " + std::to_string(slot + 1) + " does not exist (1-20)");
    return static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
}

std::int32_t read_be32(const GpsImage& image, std::size_t at) {
    const std::uint32_t u = (std::uint32_t{image[at]} << 24) |
                            (std::uint32_t{image[at + 1]} << 16) |
                            (std::uint32_t{image[at + 2]} << 8) | std::uint32_t{image[at + 3]};
    return static_cast<std::int32_t>(u);  // two's complement (well defined since C++20)
}

void write_be32(GpsImage& image, std::size_t at, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    image[at] = static_cast<std::uint8_t>(u >> 24);
    image[at + 1] = static_cast<std::uint8_t>(u >> 16);
    image[at + 2] = static_cast<std::uint8_t>(u >> 8);
    image[at + 3] = static_cast<std::uint8_t>(u);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether s (without a sign) is digits with an optional decimal point (at least one digit in all)
// and an optional exponent; the grammar from_chars would otherwise widen with "nan(...)".
bool is_decimal(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == s.size();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// For a number too large or too small for a double: whether it is too large. Its decimal
// exponent is the count of integer digits (leading zeros dropped), or minus the count of zeros
// after the point before the first significant digit, plus the written exponent.
[[maybe_unused]] bool overflows(std::string_view s) {
    long long position = 0;
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    long long integer_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++integer_digits;
    if (integer_digits > 0) {
        position = integer_digits;
        while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
    } else {
        if (i < s.size() && s[i] == '.') ++i;
        long long zeros = 0;
        while (i < s.size() && s[i] == '0') ++i, ++zeros;
        position = -zeros;
        while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
    }
    if (i < s.size()) {
        long long exponent = 0;
        auto [p, ec] =
            std::from_chars(s.data() + i + 1 + (s[i + 1] == '+'), s.data() + s.size(), exponent);
        (void)p;
        if (ec == std::errc::result_out_of_range) return s[i + 1] != '-';
        position += exponent;
    }
    return position > 0;
}

// The number of characters in UTF-8 text and each one's code. A byte that does not start a
// well-formed sequence (an overlong form or a surrogate included) counts as one character of its
// own, which becomes '?', so such bytes can never smuggle in a character that the name then shows
// as plain text.
std::vector<std::uint32_t> code_points(const std::string& text) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8_sequence_at(text, i);
        out.push_back(sequence ? sequence->code_point : 0xFFFD);
        i += sequence ? sequence->length : 1;
    }
    return out;
}

std::int32_t millionths(double degrees) {
    // nearbyint in the default rounding mode rounds a halfway product to the even neighbour.
    return static_cast<std::int32_t>(std::nearbyint(degrees * 1000000.0));
}

}  // namespace

std::string decode_gps_name(const GpsImage& image, int slot) {
    const std::size_t base = slot_base(slot) + GPS_NAME_OFFSET;
    std::string name;
    for (std::size_t i = 0; i < GPS_NAME_LENGTH; ++i) {
        const std::uint8_t b = image[base + i];
        if (b >= 32 && b <= 126) name.push_back(static_cast<char>(b));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::pair<double, double> get_slot_lat_lon(const GpsImage& image, int slot) {
    const std::size_t base = slot_base(slot);
    return {read_be32(image, base) / 1000000.0, read_be32(image, base + 4) / 1000000.0};
}

std::string format_gps_coordinate(double degrees) {
    char buffer[400];  // room for the largest double in fixed notation
#if Q47_FLOAT_CHARCONV
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed, 6);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
#else
    CLocaleScope c_locale;
    const int n = std::snprintf(buffer, sizeof buffer, "%.6f", degrees);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
#endif
}

double parse_gps_coordinate(const std::string& text) {
    const std::string_view s = trim(text, is_ascii_space);
    auto fail = [&text]() {
        return Error("Invalid GPS input: could not convert string to float: '" + text + "'");
    };
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (!is_decimal(body)) throw fail();
    double value = 0.0;
#if Q47_FLOAT_CHARCONV
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        throw fail();
    }
#else
    // The grammar is already checked, so strtod in the "C" locale reads exactly the same number;
    // out of range it gives infinity or zero, as from_chars's branch above does.
    CLocaleScope c_locale;
    const std::string copy(body);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) throw fail();
#endif
    return negative ? -value : value;
}

bool gps_name_is_printable(const std::string& name) {
    for (std::uint32_t c : code_points(name))
        if (c < 32 || c > 126) return false;
    return true;
}

void update_selected_gps_slot_in_memory(GpsImage& image, int slot, const GpsEditorTexts& texts) {
    if (slot < 0 || slot >= GPS_SLOTS) throw Error("Select a memory location first");
    const std::vector<std::uint32_t> name = code_points(texts.name);
    if (name.size() > GPS_NAME_LENGTH) throw Error("Name may contain up to 16 characters");
    const double lat = parse_gps_coordinate(texts.latitude);
    const double lon = parse_gps_coordinate(texts.longitude);
    // Written so that not-a-number fails too.
    if (!(lat >= -90.0 && lat <= 90.0)) throw Error("Latitude must be between -90 and 90");
    if (!(lon >= -180.0 && lon <= 180.0)) throw Error("Longitude must be between -180 and 180");

    const std::size_t base = slot_base(slot);
    write_be32(image, base, millionths(lat));
    write_be32(image, base + 4, millionths(lon));
    for (std::size_t p = 0; p < GPS_NAME_LENGTH; ++p) {
        std::uint8_t b = ' ';
        if (p < name.size())
            b = (name[p] >= 32 && name[p] <= 126) ? static_cast<std::uint8_t>(name[p]) : '?';
        image[base + GPS_NAME_OFFSET + p] = b;
    }
    for (std::size_t p = GPS_TAIL_OFFSET; p < GPS_SLOT_SIZE; ++p) image[base + p] = ' ';
}

}  // namespace q47
