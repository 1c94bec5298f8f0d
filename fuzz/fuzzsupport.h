// What every fuzz target shares: a check that stops the run where it fails, and a tone sink
// whose sounds take no time (every other sink takes each sound's time, and a request can click
// the speaker at each of 174 gain-pot steps: the fuzzer would run a few dozen inputs a second).
#pragma once

#include "platform/tonesink.h"

#define CHECK(cond)            \
    do {                       \
        if (!(cond))           \
            __builtin_trap();  \
    } while (0)

namespace fuzzsupport {

class QuietToneSink : public platform::ToneSink {
public:
    void Tone(unsigned, unsigned) override {}
    void Pause(unsigned) override {}
};

}  // namespace fuzzsupport
