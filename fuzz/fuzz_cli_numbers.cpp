// Fuzzes the command line's number and KEY=TEXT parsing, the GPS coordinate parser, and the
// commit of an editor's three texts into a slot, against simple reference rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "cli/number_parse.h"
#include "fuzz_check.h"
#include "link/number_text.h"
#include "gps/gps_image.h"
#include "gps_checks.h"

namespace {

using namespace q47;

// The digits' value by the plain rule (decimal, or hex after "0x"), saturating; none when the text
// is not a number at all.
std::optional<unsigned long long> reference_number(const std::string& text) {
    std::string digits = text;
    unsigned base = 10;
    // The size test keeps the indexing in bounds. A lone "0" stays decimal, while "0x" alone
    // leaves no digits and is rejected below.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    if (digits.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Once above 2^40 the value stops growing, so the largest product is about 2^44 and cannot
        // wrap 64 bits. It still exceeds every 32-bit limit passed as max, and the loop goes on so
        // that a bad character after a long run of digits is still found.
        value = value > (1ULL << 40) ? value : value * base + static_cast<unsigned>(d);
    }
    return value;
}

// Holds parse_number to the reference for one limit: it must refuse by returning no value, never
// by throwing, and number_problem must give a message in exactly the refused cases.
void check_number(const std::string& text, unsigned max) {
    std::optional<std::uint64_t> n;
    FUZZ_CHECK(fuzz::succeeds([&] { n = parse_number(text, max); }));
    const auto ref = reference_number(text);
    FUZZ_CHECK(n.has_value() == (ref && *ref <= max));
    // Reading *ref is valid here because the check above has shown that ref holds a value whenever
    // n does.
    if (n) FUZZ_CHECK(*n == *ref);
    FUZZ_CHECK(cli::number_problem(text, max).empty() == n.has_value());
}

}  // namespace

// The order of the Consume calls decides which input bytes feed which check, so reordering them
// changes what a saved input reproduces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string number = in.ConsumeRandomLengthString(40);
    check_number(number, in.ConsumeIntegral<unsigned>());
    check_number(number, cli::MAX_ADDRESS);
    check_number(number, cli::MAX_VALUE);
    const auto address = cli::parse_address(number);
    const auto value = cli::parse_value(number);
    const auto as_address = parse_number(number, cli::MAX_ADDRESS);
    const auto as_value = parse_number(number, cli::MAX_VALUE);
    FUZZ_CHECK(address.has_value() == as_address.has_value());
    if (address) FUZZ_CHECK(*address == *as_address);
    FUZZ_CHECK(value.has_value() == as_value.has_value());
    if (value) FUZZ_CHECK(*value == *as_value);

    // Assignments: an accepted one is split at its first '=' and names a known key once.
    std::vector<std::string> args;
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) args.push_back(in.ConsumeRandomLengthString(48));
    for (const auto& arg : args) {
        std::pair<std::optional<cli::Assignment>, std::string> r;
        FUZZ_CHECK(fuzz::succeeds([&] { r = cli::parse_assignment(arg); }));
        // Exactly one of the two comes back: an assignment or an error text.
        FUZZ_CHECK(r.first.has_value() == r.second.empty());
        if (!r.first) continue;
        const auto eq = arg.find('=');
        FUZZ_CHECK(eq != std::string::npos);
        // Later '=' characters belong to the text: "a=b=c" would split into key "a" and text
        // "b=c".
        FUZZ_CHECK(r.first->key == arg.substr(0, eq) && r.first->text == arg.substr(eq + 1));
        const auto& keys = all_setting_keys();
        FUZZ_CHECK(std::find(keys.begin(), keys.end(), r.first->key) != keys.end());
    }
    std::pair<std::vector<cli::Assignment>, std::string> all;
    FUZZ_CHECK(fuzz::succeeds([&] { all = cli::parse_assignments(args); }));
    // With no arguments both sizes are 0, so an empty list has to parse without an error.
    FUZZ_CHECK(all.second.empty() == (all.first.size() == args.size()));
    // Runs after a failed parse too, so even a partial list may not repeat a key.
    for (std::size_t i = 0; i < all.first.size(); ++i)
        for (std::size_t j = i + 1; j < all.first.size(); ++j)
            FUZZ_CHECK(all.first[i].key != all.first[j].key);

    // The editor's commit with fuzzed texts into a fuzzed slot of a fuzzed image.
    GpsEditorTexts texts;
    texts.name = in.ConsumeRandomLengthString(40);
    texts.latitude = in.ConsumeRandomLengthString(40);
    texts.longitude = in.ConsumeRandomLengthString(40);
    // Reaches two values past each end of the valid slots, so refusal of a bad slot is exercised
    // as well.
    const int slot = in.ConsumeIntegralInRange(-2, GPS_SLOTS + 1);
    GpsImage image{};
    // Takes everything left, so it has to follow all other reads. A short remainder leaves the end
    // of the image zero and a long one is cut.
    const auto rest = in.ConsumeRemainingBytes<std::uint8_t>();
    std::copy_n(rest.begin(), std::min(rest.size(), GPS_SIZE), image.begin());

    // Both coordinates are parsed separately first, giving the values that the commit is judged
    // against.
    double lat = 0, lon = 0;
    std::string lat_error, lon_error;
    const bool lat_ok = fuzz::succeeds([&] { lat = parse_gps_coordinate(texts.latitude); },
                                       [&](const std::string& e) { lat_error = e; });
    const bool lon_ok = fuzz::succeeds([&] { lon = parse_gps_coordinate(texts.longitude); },
                                       [&](const std::string& e) { lon_error = e; });
    if (!lat_ok) FUZZ_CHECK(lat_error.rfind("Invalid GPS input: ", 0) == 0);
    if (!lon_ok) FUZZ_CHECK(lon_error.rfind("Invalid GPS input: ", 0) == 0);

    // The commit works on a copy, keeping image as the state to compare with afterwards.
    GpsImage committed = image;
    const bool ok =
        fuzz::succeeds([&] { update_selected_gps_slot_in_memory(committed, slot, texts); });
    if (!ok) {
        FUZZ_CHECK(committed == image);  // a refused commit leaves the image alone
        return 0;
    }
    // Acceptance implies a valid slot and valid coordinates. The reverse is not asserted, since a
    // commit may also be refused for its name.
    FUZZ_CHECK(slot >= 0 && slot < GPS_SLOTS);
    FUZZ_CHECK(lat_ok && lon_ok);
    // A NaN fails these comparisons too, so it cannot pass as an accepted coordinate.
    FUZZ_CHECK(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0);
    const auto [got_lat, got_lon] = get_slot_lat_lon(committed, slot);
    // Allows rounding to the nearest millionth of a degree plus a sliver for floating point:
    // 12.3456784 may return as 12.345678 (off by 0.4e-6) but not as 12.345679 (off by 0.6e-6).
    FUZZ_CHECK(std::fabs(got_lat - lat) <= 0.5000001e-6);
    FUZZ_CHECK(std::fabs(got_lon - lon) <= 0.5000001e-6);
    const std::size_t base = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
    // Covers the whole image, so the check byte after the slots must also stay as it was.
    for (std::size_t i = 0; i < GPS_SIZE; ++i)
        if (i < base || i >= base + GPS_SLOT_SIZE) FUZZ_CHECK(committed[i] == image[i]);
    const std::string name = decode_gps_name(committed, slot);
    FUZZ_CHECK(name.size() <= GPS_NAME_LENGTH && fuzz::printable_ascii(name));
    // Other accepted names only have to meet the length and character rule above. A printable name
    // must return exactly, so one still too long after trimming cannot have been accepted.
    if (gps_name_is_printable(texts.name)) {
        // Trailing spaces do not survive decoding: "Reef  " is expected as "Reef", and a name of
        // spaces only as empty.
        std::string expected = texts.name;
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        FUZZ_CHECK(name == expected);
    }
    fuzz::check_gps_image(committed);
    return 0;
}
