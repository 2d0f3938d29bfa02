// Fuzzes the firmware file parse: the size and signature tests, the unscrambling, and the version
// search, on arbitrary bytes; and the round trip of an image through the writer the virtual
// compass uses. An input starting with 0xFF 0xFE is stretched to the size limit (one byte under,
// at, or over it) so the limit's edge is exercised without storing 512 KB files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/firmware_file.h"
#include "fuzz_check.h"
#include "sim/firmware_writer.h"

namespace {

using q47::Bytes;

bool is_version_text(const std::string& v) {
    if (v == q47::FIRMWARE_UNKNOWN_VERSION) return true;
    return !v.empty() && v.size() <= 5;
}

void check_parse(const Bytes& file) {
    q47::FirmwareFileInfo info;
    std::string error;
    const bool ok = q47::fuzz::succeeds([&] { info = q47::parse_firmware_bytes(file); },
                                        [&](const std::string& e) { error = e; });
    if (!ok) {
        // Too large is tested first, so a file over the limit never fails for another reason.
        if (file.size() > q47::FIRMWARE_FILE_MAX_SIZE)
            FUZZ_CHECK(error.rfind("File is too large.", 0) == 0);
        return;
    }
    FUZZ_CHECK(file.size() >= q47::FIRMWARE_FILE_MIN_SIZE);
    FUZZ_CHECK(file.size() <= q47::FIRMWARE_FILE_MAX_SIZE);
    FUZZ_CHECK(info.file_size == file.size());
    FUZZ_CHECK(info.image.size() ==
               (file.size() - q47::FIRMWARE_GROUPS_OFFSET) / q47::FIRMWARE_GROUP_SIZE);
    FUZZ_CHECK(!info.image.empty());
    FUZZ_CHECK(is_version_text(info.version));
    FUZZ_CHECK(info.version == q47::extract_firmware_version(info.image));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes file(data, data + size);

    if (size >= 3 && data[0] == 0xFF && data[1] == 0xFE) {
        // The limit case: the rest of the input repeated to 511,999, 512,000 or 512,001 bytes.
        const std::size_t target = q47::FIRMWARE_FILE_MAX_SIZE - 1 + data[2] % 3;
        const Bytes pattern(data + 3, data + size);
        Bytes big(target, 0x00);
        if (!pattern.empty())
            for (std::size_t i = 0; i < target; ++i) big[i] = pattern[i % pattern.size()];
        check_parse(big);
        return 0;
    }

    check_parse(file);
    // The version search reads any bytes and never fails.
    std::string version;
    FUZZ_CHECK(q47::fuzz::succeeds([&] { version = q47::extract_firmware_version(file); }));
    FUZZ_CHECK(is_version_text(version));

    // Whatever image the writer scrambles, the parse gives it back, whatever the key bytes.
    if (size >= 9 && size <= 4096) {
        q47::sim::FirmwareFileOptions options;
        std::copy(data, data + 8, options.key_bytes.begin());
        options.tail = data[8] % 4;
        const Bytes image(data + 9, data + size);
        if (image.empty()) return 0;
        const Bytes written = q47::sim::build_firmware_file(image, options);
        q47::FirmwareFileInfo info;
        FUZZ_CHECK(q47::fuzz::succeeds([&] { info = q47::parse_firmware_bytes(written); }));
        FUZZ_CHECK(info.image == image);
        FUZZ_CHECK(info.version == q47::extract_firmware_version(image));
    }
    return 0;
}
