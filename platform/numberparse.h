// The one strict integer parser. common/core's number functions are built on it, and the
// platform layer, which sits below common/core, uses it directly.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Leading white space, an optional sign, then digits in base (2..36; 0 takes C's prefixes: "0x"
// hex, a leading 0 octal, else decimal; base 16 also takes a "0x" prefix) up to the end of the
// text. An empty text is 0 and true. Out of [minValue, maxValue] is false and out 0, never a
// wrapped number; anything after the digits is false with out holding the value read so far.
bool ParseInteger(std::string_view text, int base, int64_t minValue, int64_t maxValue, int64_t& out);

// The same for unsigned values in the whole 64-bit range (addresses, sizes); a '-' is refused.
bool ParseUnsigned(std::string_view text, int base, uint64_t maxValue, uint64_t& out);

}  // namespace platform
