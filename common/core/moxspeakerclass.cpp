/*
 * Plays the program's feedback sounds on the platform tone sink, each one built from Beep and
 * skipped while Muted is set. One heap object, reached through Speaker, comes from the first
 * Speaker* call or from CreateSpeaker and goes with DeleteSpeaker; making and destroying it each
 * stop any tone still sounding.
 */
#include "common/core/moxspeakerclass.h"

#include "platform/tonesink.h"

constinit moxspeakerclass* Speaker = nullptr;

namespace {

// The beep call with frequency 0 and duration 0 that the speaker object issues when it is
// made and when it goes; it stops whatever tone may still sound.
void SilenceRequest()
{
    platform::CurrentToneSink().Tone(0, 0);
}

moxspeakerclass& SharedSpeaker()
{
    if (Speaker == nullptr)
        Speaker = new moxspeakerclass;
    return *Speaker;
}

}  // namespace

moxspeakerclass::moxspeakerclass()
{
    SilenceRequest();
    Muted = 0;
}

moxspeakerclass::~moxspeakerclass()
{
    SilenceRequest();
}

void moxspeakerclass::Beep(unsigned frequencyHz, unsigned durationMs)
{
    if (Muted)
        return;
    // Frequencies below LowestHz are raised to it: SpeakerClick's Beep(1, 1) sounds at 37 Hz for 1
    // ms.
    platform::CurrentToneSink().Tone(frequencyHz < LowestHz ? LowestHz : frequencyHz, durationMs);
}

void moxspeakerclass::TwoTone()
{
    if (Muted)
        return;
    Beep(800, 50);
    Beep(700, 50);
}

void moxspeakerclass::Pair()
{
    if (Muted)
        return;
    Beep(100, 50);
    Beep(250, 10);
}

void moxspeakerclass::AlarmPattern()
{
    if (Muted)
        return;
    // This guard also skips the pause between the two pairs, which Pair's own guard would not.
    Pair();
    platform::CurrentToneSink().Pause(100);
    Pair();
}

void moxspeakerclass::Chime()
{
    if (Muted)
        return;
    for (unsigned hz : {880u, 1320u, 1760u, 2200u})
        Beep(hz, 100);
}

void SpeakerClick()
{
    SharedSpeaker().Beep(1, 1);
}

void SpeakerWarble()
{
    SharedSpeaker().TwoTone();
}

void SpeakerAlarm()
{
    SharedSpeaker().AlarmPattern();
}

void CreateSpeaker()
{
    delete Speaker;
    // Cleared before the new object is made, so a throwing new leaves Speaker null rather than
    // pointing at the deleted object.
    Speaker = nullptr;
    Speaker = new moxspeakerclass;
}

void DeleteSpeaker()
{
    delete Speaker;
    Speaker = nullptr;
}
