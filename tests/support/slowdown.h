// How many times slower this build runs the same code: the ThreadSanitizer build checks every
// memory access and every lock. Only waits that guard against a hang are scaled by it, never a
// bound that a test sets out to prove.
#pragma once

namespace support {

#if defined(__SANITIZE_THREAD__)
inline constexpr int BuildSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int BuildSlowdown = 2;
#else
inline constexpr int BuildSlowdown = 1;
#endif

inline constexpr int ScaledMs(int ms) { return ms * BuildSlowdown; }

}  // namespace support
