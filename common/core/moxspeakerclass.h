// Audible feedback: the click, the warning warble and the error alarm, played on the
// process-wide tone sink (platform/tonesink.h). One shared object per program or library.
#pragma once

#include <cstdint>

class moxspeakerclass {
public:
    static constexpr unsigned LowestHz = 37;  // the lowest tone the beep call accepted

    moxspeakerclass();
    ~moxspeakerclass();
    moxspeakerclass(const moxspeakerclass&) = delete;
    moxspeakerclass& operator=(const moxspeakerclass&) = delete;

    void Beep(unsigned frequencyHz, unsigned durationMs);
    void TwoTone();       // the warning sound: 800 Hz then 700 Hz, 50 ms each
    void Pair();          // 100 Hz for 50 ms, then 250 Hz for 10 ms
    void AlarmPattern();  // the error sound: Pair, 100 ms pause, Pair
    void Chime();         // the flasher's end-of-run sound: 880, 1320, 1760, 2200 Hz, 100 ms each

    uint8_t Muted;  // while set every sound of the object is skipped
};

// The shared speaker, null until created.
extern moxspeakerclass* Speaker;

void SpeakerClick();
void SpeakerWarble();
void SpeakerAlarm();
void CreateSpeaker();
void DeleteSpeaker();
