// The settings table, the declination and start-screen codecs, and the validation before a write.
#include "settings/settings_map.h"

#include <algorithm>

#include "link/bytes.h"
#include "link/error.h"
#include "link/protocol.h"
#include "link/text.h"
#include "link/utf8.h"

namespace q47 {

const std::vector<SettingDef>& single_byte_settings() {
    // The order is the read and write order; the summary the user sees follows it.
    static const std::vector<SettingDef> defs = {
        {"color",
         2,
         "screen color",
         {{1, "Color 1"}, {2, "Color 2"}, {3, "Color 3"}, {4, "Color 4"}, {5, "Color 5"}},
         NOT_AVAILABLE_TEXT,
         NOT_AVAILABLE_TEXT},
        {"brightness",
         55,
         "brightness",
         {{1, "100%"}, {2, "80%"}, {3, "60%"}, {4, "40%"}, {5, "20%"}},
         NOT_AVAILABLE_TEXT,
         NOT_AVAILABLE_TEXT},
        {"rotation", 249, "screen rotation", {{0, "Normal"}, {1, "Rotated"}}, "Normal", "Normal"},
        {"switch_buttons", 248, "switch buttons", {{0, "No"}, {1, "Yes"}}, "No", "No"},
        {"units", 0, "units", {{1, "Metric"}, {2, "Imperial"}}, "Metric", "Metric"},
        {"orientation",
         1,
         "orientation",
         {{1, "Horizontal"}, {2, "Vertical"}, {3, "45 degrees"}, {4, "Auto detect"}},
         NOT_AVAILABLE_TEXT,
         NOT_AVAILABLE_TEXT},
        {DECLINATION_KEY, 56, "magnetic declination", {}, "0", "0"},
        {"water_type", 54, "water type", {{1, "Fresh"}, {2, "Salt"}}, "Fresh", "Fresh"},
        {"screen_layout",
         59,
         "screen layout",
         {{0, "Original"}, {1, "Efficient"}},
         "Original",
         "Original"},
        {"north_indicator",
         250,
         "north indicator",
         {{0, "Dots"}, {1, "Letters"}},
         "Letters",
         "Letters"},
    };
    return defs;
}

const SettingDef& setting_def(std::string_view key) {
    for (const auto& def : single_byte_settings())
        if (def.key == key) return def;
    throw Error("Unknown setting: '" + std::string(key) + "'");
}

const std::vector<std::string>& all_setting_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& def : single_byte_settings()) out.push_back(def.key);
        out.push_back(STARTUP_TEXT_KEY);
        return out;
    }();
    return keys;
}

std::vector<std::string> offered_texts(const std::string& key) {
    std::vector<std::string> texts;
    if (key == STARTUP_TEXT_KEY) return texts;
    for (const auto& [code, text] : setting_def(key).pairs) texts.push_back(text);
    if (key == "brightness" || key == "orientation") texts.push_back(NOT_AVAILABLE_TEXT);
    return texts;
}

std::string setting_key_problem(const std::string& key) {
    const auto& keys = all_setting_keys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return {};
    std::string known;
    for (const auto& k : keys) known += (known.empty() ? "" : ", ") + k;
    return "unknown setting '" + key + "' (known: " + known + ")";
}

std::string offered_text_problem(const std::string& key, const std::string& text) {
    const auto texts = offered_texts(key);
    if (texts.empty() || std::find(texts.begin(), texts.end(), text) != texts.end()) return {};
    std::string choices;
    for (const auto& t : texts) choices += (choices.empty() ? "'" : ", '") + t + "'";
    return key + " does not offer '" + text + "' (choices: " + choices + ")";
}

bool leaves_setting_alone(const std::string& key, const std::string& text) {
    return text == NOT_AVAILABLE_TEXT && key != STARTUP_TEXT_KEY;
}

std::string raw_to_text(const SettingDef& def, std::optional<std::uint8_t> raw) {
    if (def.key == DECLINATION_KEY) return decode_declination(raw);
    if (raw)
        for (const auto& [code, text] : def.pairs)
            if (code == *raw) return text;
    return def.fallback;
}

std::optional<int> text_to_code(const SettingDef& def, const std::string& text) {
    if (def.key == DECLINATION_KEY) return encode_declination(text);
    for (const auto& [code, shown] : def.pairs)
        if (shown == text) return code;
    return std::nullopt;
}

std::string decode_declination(std::optional<std::uint8_t> raw) {
    if (!raw) return "0";
    const int value = *raw < 128 ? *raw : *raw - 256;
    return std::to_string(value);
}

int encode_declination(const std::string& text) {
    const std::string t(trim(text, is_ascii_space));
    auto not_whole = [&] {
        return Error("Magnetic declination is not a whole number: '" + text + "'");
    };
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) throw not_whole();
    // Accumulate with a ceiling so that a long run of digits is "out of range", not an overflow.
    long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw not_whole();
        if (value < 1000) value = value * 10 + (t[i] - '0');
    }
    if (negative) value = -value;
    if (value < -128 || value > 127)
        throw Error("Magnetic declination must be between -128 and 127");
    return value < 0 ? static_cast<int>(value + 256) : static_cast<int>(value);
}

std::string decode_startup_text(const std::vector<std::optional<std::uint8_t>>& bytes) {
    std::string text;
    bool begun = false;
    for (const auto& raw : bytes) {
        if (!raw || *raw == 0) continue;  // a zero is padding, not the end of the text
        const std::uint8_t b = *raw;
        if (b >= 33 && b <= 126) begun = true;
        if (b >= 32 && b <= 126) {
            if (begun) text.push_back(static_cast<char>(b));
        } else {
            // A byte the start screen cannot show; it does not begin the text, so spaces after a
            // leading "?" are still dropped.
            text.push_back('?');
        }
    }
    return std::string(trim(text, [](char c) { return c == ' '; }));
}

std::vector<char32_t> utf8_code_points(const std::string& utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto sequence = utf8_sequence_at(utf8, i);
        if (!sequence) throw Error("Startup text is not valid UTF-8");
        out.push_back(sequence->code_point);
        i += sequence->length;
    }
    return out;
}

std::size_t count_code_points(const std::string& utf8) {
    return utf8_code_points(utf8).size();
}

std::vector<int> startup_text_write_form(const std::string& utf8_text) {
    const auto points = utf8_code_points(utf8_text);
    if (points.size() > static_cast<std::size_t>(STARTUP_TEXT_LENGTH))
        throw Error("Startup text may contain up to 20 characters");
    std::vector<int> out(points.begin(), points.end());
    out.resize(STARTUP_TEXT_LENGTH, ' ');
    return out;
}

std::string startup_text_problem(const std::string& utf8_text) {
    std::size_t count = 0;
    std::string unfit;  // the first character without a byte, as typed
    for (std::size_t i = 0; i < utf8_text.size();) {
        const auto sequence = utf8_sequence_at(utf8_text, i);
        if (!sequence) return "Startup text is not valid UTF-8";
        if (sequence->code_point > 255 && unfit.empty())
            unfit = utf8_text.substr(i, sequence->length);
        ++count;
        i += sequence->length;
    }
    if (count > static_cast<std::size_t>(STARTUP_TEXT_LENGTH))
        return "Startup text may contain up to 20 characters";
    if (!unfit.empty()) return "Startup text cannot hold '" + unfit + "'";
    return {};
}

std::vector<std::uint8_t> startup_text_bytes(const std::string& utf8_text) {
    if (std::string problem = startup_text_problem(utf8_text); !problem.empty())
        throw Error(problem);
    std::vector<std::uint8_t> bytes;
    for (int c : startup_text_write_form(utf8_text)) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

SeriesResult read_startup_text_bytes(Link& link) {
    ReadSeries series(link);
    read_startup_text_bytes(series);
    return series.finish();
}

void read_startup_text_bytes(ReadSeries& series, const std::function<void()>& after_each) {
    for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) {
        const auto address = static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i);
        series.read(address, "startup text 0x" + hex2(address));
        if (after_each) after_each();
    }
}

namespace {
const std::string& shown_or_default(const DisplayedValues& shown, const std::string& key,
                                    const std::string& default_text) {
    auto it = shown.find(key);
    return it == shown.end() ? default_text : it->second;
}
}  // namespace

RawValues ui_to_raw_values(const DisplayedValues& shown) {
    const SettingDef& declination = setting_def(DECLINATION_KEY);
    // Both checks come before anything is built, declination first, so only its message shows
    // when both are wrong.
    const int declination_code =
        encode_declination(shown_or_default(shown, declination.key, declination.default_text));

    static const std::string empty;
    const std::string& startup_text = shown_or_default(shown, STARTUP_TEXT_KEY, empty);
    // The whole text is checked here, before anything is sent: a character the compass cannot
    // hold would otherwise end the write half way, with the characters before it written.
    startup_text_bytes(startup_text);

    RawValues raw;
    for (const auto& def : single_byte_settings()) {
        std::optional<int> code =
            def.key == DECLINATION_KEY
                ? std::optional<int>(declination_code)
                : text_to_code(def, shown_or_default(shown, def.key, def.default_text));
        raw.settings.push_back({def.key, RawEntry{def.address, code}});
    }
    raw.startup_text = startup_text;
    return raw;
}

DisplayedValues default_displayed_values() {
    DisplayedValues values;
    for (const auto& def : single_byte_settings()) values[def.key] = def.default_text;
    values[STARTUP_TEXT_KEY] = "";
    return values;
}

void LastReadRaw::replace(Table table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

std::optional<std::uint8_t> LastReadRaw::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(key);
    return it == table_.end() ? std::nullopt : it->second;
}

void LastReadRaw::set(const std::string& key, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    table_[key] = value;
}

LastReadRaw::Table LastReadRaw::snapshot() const {
    std::lock_guard lock(mutex_);
    return table_;
}

}  // namespace q47
