// The strict integer parser under common/core's number functions and the sysfs readers.
#include "platform/numberparse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The flag says whether the text parsed as an integer within [min, max] in the given base. Base 0
// takes the base from the prefix: "0x" is hex and a leading 0 is octal.
TEST(NumberParse, SignedIntegersInRangeOnly)
{
    struct Case {
        const char* text;
        int base;
        bool ok;
        int64_t value;
    } cases[] = {
        {"", 10, true, 0},                       // the common parsers' rule
        {"  -2147483648", 10, true, INT32_MIN},
        {"2147483648", 10, false, 0},            // out of range: no wrapped value
        {"+17", 10, true, 17},
        {"0x1F", 0, true, 31},
        {"0x1F", 16, true, 31},
        {"017", 0, true, 15},
        {"12x", 10, false, 12},                  // trailing text: false, value read so far
        {"   ", 10, false, 0},
        {"-", 10, false, 0},
        {"99999999999999999999999", 10, false, 0},
        {"5", 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts at -1, so every row shows what the call writes, also when it fails: 0 when
        // the value is out of range, and the digits read so far before trailing text.
        int64_t out = -1;
        // The bounds are those of int32, so "2147483648", one above INT32_MAX, fails rather than
        // wrapping.
        EXPECT_EQ(platform::ParseInteger(c.text, c.base, INT32_MIN, INT32_MAX, out), c.ok);
        EXPECT_EQ(out, c.value);
    }
    int64_t out = 0;
    // INT64_MIN parses although its magnitude is one more than INT64_MAX; the same digits without
    // the sign fail.
    EXPECT_TRUE(platform::ParseInteger("-9223372036854775808", 10, INT64_MIN, INT64_MAX, out));
    EXPECT_EQ(out, INT64_MIN);
    EXPECT_FALSE(platform::ParseInteger("9223372036854775808", 10, INT64_MIN, INT64_MAX, out));
}

// sysfs gives 64-bit BAR addresses ("0x00000038fff00000"), far above the 32-bit range.
TEST(NumberParse, UnsignedTakesTheWhole64BitRange)
{
    // The type's own maximum is the bound, so only the 64-bit width limits these rows.
    constexpr uint64_t Max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0x00000038fff00000", true, 0x38fff00000ull},
        {"0xffffffffffffffff", true, Max},
        {"0x10000000000000000", false, 0},
        {"18446744073709551615", true, Max},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts at 1, so the failing rows show that the call resets out to 0; the "-0" row
        // shows that a minus sign is refused even when the value would be zero.
        uint64_t out = 1;
        // Rows that start with "0x" keep the prefix and are parsed in base 16, so an explicit base
        // of 16 must accept the prefix.
        const int base = c.text[0] == '0' && c.text[1] == 'x' ? 16 : 10;
        EXPECT_EQ(platform::ParseUnsigned(c.text, base, Max, out), c.ok);
        EXPECT_EQ(out, c.value);
    }
    uint64_t out = 0;
    // A bound below the type's maximum is enforced: 65536 is 0xFFFF + 1.
    EXPECT_FALSE(platform::ParseUnsigned("65536", 10, 0xFFFF, out));
}

}  // namespace
