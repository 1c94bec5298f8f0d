// The system's limits, defined once: every table sized by cards, radios, streams or
// downconverters, in the driver library and in the programs, takes its size from here.
#pragma once

#include <cstdint>

inline constexpr int32_t MaxCards = 8;        // cards the driver library finds and reports
inline constexpr int32_t RadiosPerCard = 2;
inline constexpr int32_t MaxStreams = 8;      // streams the receiver program serves (four cards)
inline constexpr int32_t MaxQm48C = 4;        // downconverters; k serves radio k mod 2 of card k div 2

static_assert(MaxStreams % RadiosPerCard == 0 && MaxStreams <= MaxCards * RadiosPerCard);
static_assert(MaxQm48C <= MaxStreams);
