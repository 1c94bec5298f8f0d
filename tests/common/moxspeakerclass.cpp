/*
 * Checks the speaker class against a recording tone sink. The fixture routes every tone and pause
 * to the sink, and each test compares the recorded events with exact frequency and duration lists.
 * The tests cover the global sound functions, the low-frequency floor in Beep, muting, and the
 * create/delete lifecycle of the global Speaker pointer.
 */
#include "common/core/moxspeakerclass.h"

#include "platform/tonesink.h"

#include <gtest/gtest.h>

using Event = platform::RecordingToneSink::Event;

namespace {

// A tone event is {false, hz, ms} and a pause is {true, 0, ms}, so pauses carry no frequency.
Event T(unsigned hz, unsigned ms) { return {false, hz, ms}; }
Event P(unsigned ms) { return {true, 0, ms}; }

class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetCurrentToneSink(&sink); }
    // The global speaker is deleted while the recording sink is still current, so its silence
    // request lands in this fixture's sink and not in the default one; only then is the sink
    // removed, before the fixture's sink goes out of scope.
    void TearDown() override
    {
        DeleteSpeaker();
        platform::SetCurrentToneSink(nullptr);
    }
    platform::RecordingToneSink sink;
};

}  // namespace

TEST_F(SpeakerTest, GlobalSoundsCreateSpeakerOnDemandAndPlayExactTones)
{
    ASSERT_EQ(Speaker, nullptr);
    // The first sound builds the speaker on demand, and its construction records the silence T(0,
    // 0) ahead of the warble's two tones.
    SpeakerWarble();  // before any CreateSpeaker
    ASSERT_NE(Speaker, nullptr);
    EXPECT_EQ(sink.Events(), (std::vector<Event>{T(0, 0), T(800, 50), T(700, 50)}));

    struct Case {
        const char* name;
        void (*play)();
        std::vector<Event> tones;
    };
    // Chime has no global wrapper, so its entry is a captureless lambda, which converts to the
    // plain function pointer the table holds.
    const Case cases[] = {
        {"click", &SpeakerClick, {T(37, 1)}},
        {"warble", &SpeakerWarble, {T(800, 50), T(700, 50)}},
        {"alarm", &SpeakerAlarm, {T(100, 50), T(250, 10), P(100), T(100, 50), T(250, 10)}},
        {"chime", [] { Speaker->Chime(); }, {T(880, 100), T(1320, 100), T(1760, 100), T(2200, 100)}},
    };
    for (const Case& c : cases) {
        // Cleared per case so that each comparison sees only that sound's events.
        sink.Clear();
        c.play();
        EXPECT_EQ(sink.Events(), c.tones) << c.name;
    }
}

TEST_F(SpeakerTest, BeepRaisesLowFrequenciesTo37Hz)
{
    moxspeakerclass speaker;
    sink.Clear();
    // A request of 20 Hz is raised to the 37 Hz floor, 37 stays as it is, and 38 passes unchanged;
    // the durations are kept in every case.
    speaker.Beep(20, 5);
    speaker.Beep(37, 6);
    speaker.Beep(38, 7);
    EXPECT_EQ(sink.Events(), (std::vector<Event>{T(37, 5), T(37, 6), T(38, 7)}));
}

TEST_F(SpeakerTest, MutedPlaysNothingNotEvenThePause)
{
    moxspeakerclass speaker;
    EXPECT_EQ(speaker.Muted, 0);
    speaker.Muted = 1;
    sink.Clear();
    speaker.Beep(440, 10);
    speaker.TwoTone();
    speaker.Pair();
    speaker.AlarmPattern();
    speaker.Chime();
    EXPECT_TRUE(sink.Events().empty());
}

TEST_F(SpeakerTest, CreateReplacesAndDeleteClears)
{
    CreateSpeaker();
    moxspeakerclass* first = Speaker;
    first->Muted = 1;
    sink.Clear();
    CreateSpeaker();
    ASSERT_NE(Speaker, nullptr);
    // The replacement is a fresh object, so the old one's Muted = 1 does not carry over.
    EXPECT_EQ(Speaker->Muted, 0);
    // The old object's silence request on deletion, the new one's on construction.
    EXPECT_EQ(sink.Events(), (std::vector<Event>{T(0, 0), T(0, 0)}));
    DeleteSpeaker();
    EXPECT_EQ(Speaker, nullptr);
    // A second delete with no speaker left must not crash or record anything.
    DeleteSpeaker();  // none: nothing happens
    EXPECT_EQ(Speaker, nullptr);
}

// Automated runs (QM48_NO_BOXES=1) never open a sound device: the default sink keeps time
// silently.
TEST(ToneSink, DefaultIsSilentUnderNoBoxes)
{
    // Resetting to null makes CurrentToneSink return the default sink, which in this environment
    // must be the silent one.
    platform::SetCurrentToneSink(nullptr);
    EXPECT_NE(dynamic_cast<platform::SilentToneSink*>(&platform::CurrentToneSink()), nullptr);
}
