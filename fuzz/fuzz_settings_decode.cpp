// Fuzzes turning bytes read from the compass into the settings tab's texts, and back: every
// setting's byte text, the declination's signed byte, the 20-byte start-screen text (with reads
// missing), the displayed values after a read, and the UTF-8 counting of a typed text. What a read
// shows must be savable as it stands, and a shown choice must map back to the byte it came from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace {

using namespace q47;

std::optional<std::uint8_t> maybe_byte(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return std::nullopt;
    return in.ConsumeIntegral<std::uint8_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);

    SettingsReadResult result;
    for (const auto& def : single_byte_settings()) {
        const auto raw = maybe_byte(in);
        result.bytes[def.key] = raw;
        std::string text;
        FUZZ_CHECK(fuzz::succeeds([&] { text = raw_to_text(def, raw); }));
        FUZZ_CHECK(!text.empty());
        if (def.key == DECLINATION_KEY) {
            FUZZ_CHECK(text == decode_declination(raw));
            int code = -1;
            FUZZ_CHECK(fuzz::succeeds([&] { code = encode_declination(text); }));
            FUZZ_CHECK(code == (raw ? *raw : 0));
            continue;
        }
        bool paired = false;
        for (const auto& [code, shown] : def.pairs)
            if (raw && code == *raw) paired = true;
        if (!paired) FUZZ_CHECK(text == def.fallback);
        std::optional<int> code;
        FUZZ_CHECK(fuzz::succeeds([&] { code = text_to_code(def, text); }));
        if (paired) FUZZ_CHECK(code && *code == *raw);
        if (code) FUZZ_CHECK(raw_to_text(def, static_cast<std::uint8_t>(*code)) == text);
    }

    std::vector<std::optional<std::uint8_t>> startup;
    for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) startup.push_back(maybe_byte(in));
    FUZZ_CHECK(fuzz::succeeds([&] { result.startup_text = decode_startup_text(startup); }));
    const std::string& text = result.startup_text;
    FUZZ_CHECK(text.size() <= static_cast<std::size_t>(STARTUP_TEXT_LENGTH));
    for (char c : text) FUZZ_CHECK(c >= 32 && c <= 126);
    FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '));

    // What a read shows can be saved unchanged.
    const DisplayedValues shown = displayed_from_read(result);
    FUZZ_CHECK(shown.size() == all_setting_keys().size());
    RawValues raw;
    FUZZ_CHECK(fuzz::succeeds([&] { raw = ui_to_raw_values(shown); }));
    FUZZ_CHECK(raw.startup_text == text);
    FUZZ_CHECK(raw.settings.size() == single_byte_settings().size());
    std::vector<int> form;
    FUZZ_CHECK(fuzz::succeeds([&] { form = startup_text_write_form(text); }));
    FUZZ_CHECK(form.size() == static_cast<std::size_t>(STARTUP_TEXT_LENGTH));
    for (std::size_t i = 0; i < form.size(); ++i)
        FUZZ_CHECK(form[i] == (i < text.size() ? static_cast<unsigned char>(text[i]) : ' '));

    // A typed text: counted and split consistently, or refused as invalid UTF-8.
    const std::string typed = in.ConsumeRemainingBytesAsString();
    std::vector<char32_t> points;
    if (fuzz::succeeds([&] { points = utf8_code_points(typed); })) {
        FUZZ_CHECK(count_code_points(typed) == points.size());
        FUZZ_CHECK(points.size() <= typed.size());
        std::vector<int> typed_form;
        const bool fits = fuzz::succeeds([&] { typed_form = startup_text_write_form(typed); });
        FUZZ_CHECK(fits == (points.size() <= static_cast<std::size_t>(STARTUP_TEXT_LENGTH)));
        if (fits)
            for (std::size_t i = 0; i < points.size(); ++i)
                FUZZ_CHECK(typed_form[i] == static_cast<int>(points[i]));
    } else {
        FUZZ_CHECK(!fuzz::succeeds([&] { count_code_points(typed); }));
    }
    DisplayedValues typed_shown = shown;
    typed_shown[STARTUP_TEXT_KEY] = typed;
    typed_shown[DECLINATION_KEY] = typed;
    fuzz::succeeds([&] { ui_to_raw_values(typed_shown); });
    return 0;
}
