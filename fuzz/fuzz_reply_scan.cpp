// Fuzzes the scans of a compass reply buffer for a value reply ("va" v ? "*") and a write
// acknowledgement ("wa" ? ? "*"), against a plain reference scan, including at the buffer's end.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_check.h"
#include "link/protocol.h"

namespace {

// Index of the first 5-byte window that starts with first, 'a' and ends in '*', or -1.
long reference_find(const std::uint8_t* data, std::size_t size, std::uint8_t first) {
    for (std::size_t i = 0; i + 5 <= size; ++i)
        if (data[i] == first && data[i + 1] == 'a' && data[i + 4] == '*')
            return static_cast<long>(i);
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized heap copy, so a read past the end is caught by AddressSanitizer.
    const q47::Bytes buffer(data, data + size);
    std::optional<std::uint8_t> value;
    bool ack = false;
    FUZZ_CHECK(q47::fuzz::succeeds([&] {
        value = q47::find_packet_value(buffer);
        ack = q47::find_write_ack(buffer);
    }));
    const long v = reference_find(data, size, 'v');
    FUZZ_CHECK(value.has_value() == (v >= 0));
    if (value) FUZZ_CHECK(*value == data[v + 2]);
    FUZZ_CHECK(ack == (reference_find(data, size, 'w') >= 0));
    return 0;
}
