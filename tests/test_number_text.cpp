// The number reader that the CLI and the virtual compass share, at the limits the CLI's own table
// does not reach: maxima up to 64 bits, where the value must not wrap around while it is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "link/number_text.h"

namespace q47 {
namespace {

TEST(NumberText, WholeRangeUpToSixtyFourBitsWithoutWrapping) {
    constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"18446744073709551615", ALL, ALL},
        {"0xFFFFFFFFFFFFFFFF", ALL, ALL},
        {"18446744073709551616", ALL, std::nullopt},  // 2^64 would wrap to 0
        {"0x10000000000000000", ALL, std::nullopt},
        {"36893488147419103231", ALL, std::nullopt},  // 2^65 - 1 would wrap to 2^64 - 1
        {"0x1FFFFFFFFFFFFFFFF", ALL, std::nullopt},
        {"0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF},  // the simulator's flash addresses
        {"0x100000000", 0xFFFFFFFF, std::nullopt},
        {"0", 0, 0},
        {"1", 0, std::nullopt},
        {"0x0", 0, 0},
        {"000000000000000000000000007", 9, 7},  // leading zeros are not digits of the value
        {"0x00000000000000000000000ff", 255, 255},
        {"0x0x1", ALL, std::nullopt},
        {"0b1", ALL, std::nullopt},
        {"1e3", ALL, std::nullopt},
        {"12\n", ALL, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' up to " + std::to_string(c.max));
        EXPECT_EQ(parse_number(c.text, c.max), c.value);
    }
}

}  // namespace
}  // namespace q47
