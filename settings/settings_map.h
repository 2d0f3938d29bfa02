// The compass settings map: where each user setting lives in the compass's settings memory, the
// byte codes and the texts the settings tab shows for them, fallbacks and defaults, the codecs of
// the magnetic declination (a signed byte) and of the 20-byte start-screen text, and the validation
// that turns the shown texts into the bytes a "Save all" writes. Apart from the reads of the
// start-screen bytes, everything here is pure conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/link.h"
#include "link/protocol.h"

namespace q47 {

// One single-byte setting. `pairs` maps a code to the text shown for it and back; the declination
// has no pairs (its codec is below). A byte outside the pairs, or a read with no value, shows
// `fallback`; a shown text without a code ("N/A") means the setting is not written.
struct SettingDef {
    std::string key;
    std::uint16_t address;
    std::string log_name;  // the name the settings read logs the byte under
    std::vector<std::pair<int, std::string>> pairs;
    std::string fallback;
    std::string default_text;
};

inline constexpr std::uint16_t STARTUP_TEXT_ADDRESS = 224;
inline constexpr int STARTUP_TEXT_LENGTH = 20;
// Read-only version bytes of the compass firmware; never written.
inline constexpr std::uint16_t FIRMWARE_MAJOR_ADDRESS = 57;
inline constexpr std::uint16_t FIRMWARE_MINOR_ADDRESS = 58;

inline constexpr const char* DECLINATION_KEY = "magnetic_declination";
inline constexpr const char* STARTUP_TEXT_KEY = "startup_text";
inline constexpr const char* NOT_AVAILABLE_TEXT = "N/A";

// The ten single-byte settings, in the order in which they are read and written.
const std::vector<SettingDef>& single_byte_settings();
// The definition for a single-byte key; fails with q47::Error for any other key.
const SettingDef& setting_def(std::string_view key);
// The eleven keys: the ten single-byte ones in order, then startup_text.
const std::vector<std::string>& all_setting_keys();
// The texts the settings tab lets the user pick for a key, in the table's order, or an empty list
// when the key takes free text (declination, start-screen text). The colour offers only its five
// radio buttons; brightness and orientation also offer "N/A" (leave the setting alone), as their
// boxes do.
std::vector<std::string> offered_texts(const std::string& key);

// Why a key is none of the eleven: "unknown setting 'x' (known: color, brightness, ...)"; empty
// for a known key.
std::string setting_key_problem(const std::string& key);
// Why the settings tab does not let the user pick the text for the key: "brightness does not
// offer '85%' (choices: '100%', '80%', ...)"; empty when it does, and for a key that takes free
// text (declination, start-screen text).
std::string offered_text_problem(const std::string& key, const std::string& text);
// "N/A" for one of the ten single-byte settings: leave the compass's byte as it is. For the
// start-screen text "N/A" is just a text of three characters.
bool leaves_setting_alone(const std::string& key, const std::string& text);

// Read direction: the text shown for a byte (or no value). Handles the declination too.
std::string raw_to_text(const SettingDef& def, std::optional<std::uint8_t> raw);
// Write direction for the table settings: the code paired with the text, or none ("N/A" or any text
// outside the row). For the declination this is encode_declination, which may fail.
std::optional<int> text_to_code(const SettingDef& def, const std::string& text);

// Signed byte to decimal text; no value shows "0".
std::string decode_declination(std::optional<std::uint8_t> raw);
// Decimal text (white space around it allowed) to the byte code 0..255. Fails with q47::Error when
// the text is not a whole decimal number or lies outside -128..127.
int encode_declination(const std::string& text);

// The start-screen text from its 20 bytes in address order (missing reads as no value).
std::string decode_startup_text(const std::vector<std::optional<std::uint8_t>>& bytes);
// The 20 code points written to addresses 224..243: the text as entered, filled with spaces. Fails
// with q47::Error for more than 20 code points or for invalid UTF-8. Code points above 255 are
// kept: such a character has no byte, and the write of its frame is what refuses it.
std::vector<int> startup_text_write_form(const std::string& utf8_text);
// Why the compass cannot take the start-screen text, or empty when it can: "Startup text is not
// valid UTF-8", "Startup text may contain up to 20 characters", or, for the first character that
// has no byte in the compass's one-byte character set (a code point above 255), "Startup text
// cannot hold '{character}'". The one check of the text before a write, for the window and the CLI.
std::string startup_text_problem(const std::string& utf8_text);
// The write form as the 20 bytes sent: fails with q47::Error and startup_text_problem's message.
std::vector<std::uint8_t> startup_text_bytes(const std::string& utf8_text);
// Unicode code points of a UTF-8 text; fails with q47::Error for invalid UTF-8.
std::size_t count_code_points(const std::string& utf8);
std::vector<char32_t> utf8_code_points(const std::string& utf8);

// The 20 start-screen bytes (decode_startup_text makes them a text), each read and logged as one
// read of a series; no value where a read got no answer. The result carries the first failed
// exchange.
SeriesResult read_startup_text_bytes(Link& link);
// The same 20 reads as part of a longer series (link/protocol.h); after_each (when given) is
// called after each read.
void read_startup_text_bytes(ReadSeries& series, const std::function<void()>& after_each = {});

// The texts the settings tab shows, keyed by setting key (all eleven, startup_text included).
using DisplayedValues = std::map<std::string, std::string>;

struct RawEntry {
    std::uint16_t address;
    std::optional<int> code;  // none: the setting is not written
};

struct RawValues {
    std::vector<std::pair<std::string, RawEntry>> settings;  // the ten, in the fixed order
    std::string startup_text;                                // as entered: not trimmed, not filled
};

// Validates the shown texts and turns them into what "Save all" writes. The declination is checked
// first, then the start-screen text (startup_text_problem); the first failure raises q47::Error
// with the message the user sees. A key missing from `shown` counts as its default text.
RawValues ui_to_raw_values(const DisplayedValues& shown);

// The texts shown at start-up.
DisplayedValues default_displayed_values();

// The bytes last read from the compass for the ten single-byte keys. Thread-safe: the UI thread
// replaces it after each read while write workers look up and set single entries.
class LastReadRaw {
  public:
    using Table = std::map<std::string, std::optional<std::uint8_t>>;

    void replace(Table table);
    std::optional<std::uint8_t> get(const std::string& key) const;
    void set(const std::string& key, std::uint8_t value);
    Table snapshot() const;

  private:
    mutable std::mutex mutex_;
    Table table_;
};

}  // namespace q47
