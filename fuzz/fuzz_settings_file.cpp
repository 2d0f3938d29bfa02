// Fuzzes the settings file reader: any bytes either fail with a message that names the file, or
// give known settings whose texts the settings map takes; writing those settings and reading the
// written file gives them back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q47;
    const Bytes file(data, data + size);

    DisplayedValues values;
    if (!fuzz::succeeds([&] { values = parse_settings_file(file, "f.q47s"); },
                        [](const std::string& e) { FUZZ_CHECK(e.rfind("f.q47s:", 0) == 0); }))
        return 0;
    FUZZ_CHECK(!values.empty());
    for (const auto& [key, text] : values) {
        FUZZ_CHECK(setting_key_problem(key).empty());
        FUZZ_CHECK(settings_file_text_problem(key, text).empty());
    }
    // What "Save all" would make of them does not fail on a text the file took.
    DisplayedValues shown = default_displayed_values();
    for (const auto& [key, text] : values)
        if (!leaves_setting_alone(key, text)) shown[key] = text;
    FUZZ_CHECK(fuzz::succeeds([&] { ui_to_raw_values(shown); }));

    std::string written;
    FUZZ_CHECK(fuzz::succeeds([&] { written = settings_file_text(values); }));
    DisplayedValues again;
    FUZZ_CHECK(fuzz::succeeds(
        [&] { again = parse_settings_file(Bytes(written.begin(), written.end()), "f.q47s"); }));
    if (again != values) fuzz::fail("re-read differs from the read:\n" + written);
    return 0;
}
