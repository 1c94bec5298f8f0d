// Numeric prompts: their texts, the parse-and-check of the entry, and the whole prompt through
// a scripted input box; then the Qt input box itself.
#include <QApplication>
#include <QInputDialog>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/moxborprompts.h"
#include "common/gui/nestedloop.h"
#include "common/gui/qtboxhooks.h"
#include "platform/tonesink.h"
#include "support/widgetfit.h"

namespace {

// Same single, never-deleted QApplication as the other GUI tests, with static argc and argv that
// outlive it.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_gui_prompts";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);   // leaked: lives to the process's end
    return *app;
}

// The dynamic_cast to a reference throws std::bad_cast unless the current tone sink is a
// RecordingToneSink, so these tests need that recording sink installed.
platform::RecordingToneSink& Tones() { return dynamic_cast<platform::RecordingToneSink&>(platform::CurrentToneSink()); }

// True only when the recorded events are exactly these two, in this order, with nothing before or
// after them; callers therefore clear the sink first.
bool WarbleWasPlayed()
{
    const std::vector<platform::RecordingToneSink::Event> warble{{false, 800, 50}, {false, 700, 50}};
    return Tones().Events() == warble;
}

// ---------------------------------------------------------------- texts

TEST(GuiPromptTexts, DoubleTitleAndDefaultAreShortened)
{
    struct Case {
        const char* fixed;
        const char* shortened;
    } cases[] = {{"1.500", "1.5"}, {"2.000", "2.0"}, {"3", "3"}, {"-0.250", "-0.25"}, {"10.", "10.0"}};
    // Trailing zeros are dropped but one digit is always kept after the point: "2.000" becomes
    // "2.0" and "10." becomes "10.0". Text with no point, such as "3", is returned unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(ShortenPromptNumber(c.fixed), c.shortened) << c.fixed;

    // Both bounds are shortened in the title, so 1435.0 stays "1435.0". The default is shortened
    // as well: 2250.5 at two decimals is "2250.5", not "2250.50".
    const PromptTexts t = MakeDoublePromptTexts(2250.5, 2, 1435.0, 2400.0);
    EXPECT_EQ(t.Title, "Input Value between 1435.0 & 2400.0");
    EXPECT_EQ(t.Default, "2250.5");
}

TEST(GuiPromptTexts, IntDefaultTextPerBase)
{
    struct Case {
        int base;
        int32_t value;
        const char* text;
    } cases[] = {
        {16, 31, "1F"}, {8, 8, "10"},  {2, 5, "101"},   {10, 0, "0"},     {16, 0, "0"},     {2, 0, "0"},
        {8, 0, "0"},    {10, 42, "42"}, {7, 42, "42"}, {10, -5, "-5"}, {16, -5, "FFFFFFFB"},
    };
    // Bases 16, 8 and 2 print in that base, while 10 and any other base, such as 7, print in
    // decimal. In base 16 a negative value shows its 32-bit two's-complement digits, so -5 gives
    // "FFFFFFFB"; in base 10 it keeps its sign.
    for (const Case& c : cases)
        EXPECT_EQ(IntToPromptText(c.base, c.value), c.text) << c.base << " " << c.value;
}

TEST(GuiPromptTexts, IntTitleShowsTheRange)
{
    // The arguments run value, maximum, base, minimum. A hexadecimal range is shown as 0x plus
    // eight digits, and the default 16 in base 16 is "10".
    EXPECT_EQ(MakeIntPromptTexts(2, 4, 10, 0).Title, "Input Range 0 - 4");
    const PromptTexts hex = MakeIntPromptTexts(16, 255, 16, 0);
    EXPECT_EQ(hex.Title, "Input Range 0x00000000 - 0x000000FF");
    EXPECT_EQ(hex.Default, "10");
}

// ---------------------------------------------------------------- entry checks

TEST(GuiPromptEntry, DoubleEntries)
{
    struct Case {
        const char* entry;
        bool accepted;
        bool clamped;
        double value;
    } cases[] = {
        {"2250.5", true, false, 2250.5},   // the default: value kept
        {"2.4e3", true, false, 2400.0},
        {"1500", true, false, 1500.0},
        {"3000", true, true, 2400.0},
        {"1000", true, true, 1435.0},
        {"abc", false, false, 2250.5},
        {"", false, false, 2250.5},        // an empty entry is no number, not 0
        {"3e", false, false, 2250.5},      // an exponent form needs both parts
        {"1.5.2", false, false, 2250.5},
    };
    for (const Case& c : cases) {
        // The value is reset to the default for every case, so a rejected entry shows up as the
        // value left unchanged.
        double value = 2250.5;
        // The arguments run entry, default text, value, then the two bounds. An out-of-range
        // number is accepted and clamped to the nearer bound, so 3000 becomes 2400 and 1000
        // becomes 1435.
        const PromptOutcome o = ApplyDoubleEntry(c.entry, "2250.5", value, 1435.0, 2400.0);
        EXPECT_EQ(o.Accepted, c.accepted) << c.entry;
        EXPECT_EQ(o.Clamped, c.clamped) << c.entry;
        EXPECT_DOUBLE_EQ(value, c.value) << c.entry;
    }
}

TEST(GuiPromptEntry, DoubleDefaultOutsideTheRangeIsClampedAndBoundsMayBeReversed)
{
    double value = 50.0;   // a cancelled box returns the default: the old value is range-checked
    // The bounds are given high-first here, and the check still holds: 50 is clamped to 10, the
    // upper end of the range 0..10.
    PromptOutcome o = ApplyDoubleEntry("50.0", "50.0", value, 10.0, 0.0);
    EXPECT_TRUE(o.Accepted);
    EXPECT_TRUE(o.Clamped);
    EXPECT_EQ(value, 10.0);
    value = 5.0;
    o = ApplyDoubleEntry("0", "5.0", value, 10.0, 0.0);   // bounds are included
    EXPECT_FALSE(o.Clamped);
    EXPECT_EQ(value, 0.0);
}

TEST(GuiPromptEntry, IntEntries)
{
    struct Case {
        int base;
        const char* entry;
        bool accepted;
        bool clamped;
        int32_t value;
    } cases[] = {
        {10, "7", true, true, 4},        {10, "3", true, false, 3},   {10, "-1", true, true, 0},
        {10, "2e0", true, false, 2},     {10, "x", false, false, 2},  {10, "", false, false, 2},
        {16, "0x1F", true, false, 31},   {16, "20", true, false, 32}, {16, "1E", false, false, 2},
        {16, "1E1", true, false, 10},    // exponent form wins over hexadecimal digits
        {16, "0xZZ", false, false, 2},   {16, "0X1F", true, false, 31},   // base 16 itself takes "0X"
        {10, "0X3", false, false, 2},    {10, "0x3", true, false, 3},     // "0x" is hexadecimal in any base
        {2, "101", true, false, 5},      {2, "102", false, false, 2}, {8, "17", true, false, 15},
    };
    for (const Case& c : cases) {
        int32_t value = 2;
        // A maximum of 4 in base 10 lets the clamping cases show, for example "7" becomes 4 and
        // "-1" becomes 0. The other bases use 255, so hexadecimal values such as 0x1F = 31 pass
        // unclamped.
        const int32_t maximum = c.base == 10 ? 4 : 255;
        // The default text is 2 written in the case's base, matching the starting value.
        const PromptOutcome o = ApplyIntEntry(c.entry, IntToPromptText(c.base, 2), value, maximum, c.base, 0);
        EXPECT_EQ(o.Accepted, c.accepted) << c.base << " " << c.entry;
        EXPECT_EQ(o.Clamped, c.clamped) << c.base << " " << c.entry;
        EXPECT_EQ(value, c.value) << c.base << " " << c.entry;
    }
}

// ---------------------------------------------------------------- whole prompts

// The input box answers from a script; QM48_NO_BOXES is lifted so the hook is reached (the
// hook shows nothing, so nothing can block).
struct ScriptedBox {
    // The static inline members are shared by every test that uses the script. Entry is never
    // reset by the fixture, so each test sets its own.
    static inline std::string Entry;
    static inline bool Accept = true;
    static inline std::string Caption, Prompt, Default;
    // Records the caption, the prompt and the default that arrives in value. It overwrites value
    // with Entry only when Accept is set, and returns Accept.
    static bool Answer(const std::string& caption, const std::string& prompt, std::string& value)
    {
        Caption = caption;
        Prompt = prompt;
        Default = value;
        if (Accept)
            value = Entry;
        return Accept;
    }
};

class GuiWholePrompt : public testing::Test {
protected:
    void SetUp() override
    {
        // Boxes must be allowed here, or the prompts would take the default without reaching the
        // hook.
        unsetenv("QM48_NO_BOXES");
        SetInputBoxHook(&ScriptedBox::Answer);
        ScriptedBox::Accept = true;
        CreateSpeaker();   // its first-use call to the sink is not part of a prompt's sound
        // Clearing after CreateSpeaker means WarbleWasPlayed sees only the sounds made by the
        // prompt under test.
        Tones().Clear();
    }
    void TearDown() override
    {
        SetInputBoxHook(nullptr);
        setenv("QM48_NO_BOXES", "1", 1);
        // The shut-down test sets ProgramEnding, and it is cleared here so later tests run
        // normally.
        ProgramEnding = false;
    }
};

TEST_F(GuiWholePrompt, DoubleShowsRangeAndWarblesWhenClamping)
{
    double value = 2250.5;
    ScriptedBox::Entry = "3000";
    // The entry 3000 is above 2400, so the prompt still succeeds but stores 2400 and plays the
    // warble.
    EXPECT_TRUE(PromptDouble("Enter the Tuning Frequency in MHz", value, 2, 1435.0, 2400.0));
    EXPECT_EQ(ScriptedBox::Caption, "Input Value between 1435.0 & 2400.0");
    EXPECT_EQ(ScriptedBox::Prompt, "Enter the Tuning Frequency in MHz");
    EXPECT_EQ(ScriptedBox::Default, "2250.5");
    EXPECT_EQ(value, 2400.0);
    EXPECT_TRUE(WarbleWasPlayed());

    Tones().Clear();
    ScriptedBox::Entry = "abc";
    EXPECT_FALSE(PromptDouble("f", value, 2, 1435.0, 2400.0));
    EXPECT_EQ(value, 2400.0);
    EXPECT_TRUE(Tones().Events().empty());   // the caller reports a bad number, not the prompt
}

TEST_F(GuiWholePrompt, CancelKeepsTheValueButStillChecksTheRange)
{
    ScriptedBox::Accept = false;
    double value = 1.0;
    // A cancelled box returns false, yet PromptDouble still returns true: the old value 1.0 is
    // range-checked and kept.
    EXPECT_TRUE(PromptDouble("p", value, 1, 0.1, 6553.5));
    EXPECT_EQ(value, 1.0);
    int32_t count = 9;
    // Cancelled again, so count keeps 9. That is above the maximum of 4, so it is clamped to 4
    // with the warble. The caption checked next is the one from this call.
    EXPECT_TRUE(PromptInt("Enter Number of Qm48C cards installed", count, 4, 10, 0));
    EXPECT_EQ(ScriptedBox::Caption, "Input Range 0 - 4");
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(WarbleWasPlayed());
}

TEST_F(GuiWholePrompt, IntEntryInBaseSixteen)
{
    int32_t value = 0;
    ScriptedBox::Entry = "0x1F";
    // The script's "0x1F" is read as hexadecimal, giving 31, inside 0..255.
    EXPECT_TRUE(PromptInt("p", value, 255, 16, 0));
    EXPECT_EQ(ScriptedBox::Caption, "Input Range 0x00000000 - 0x000000FF");
    EXPECT_EQ(value, 31);
}

TEST_F(GuiWholePrompt, ShutDownDuringTheBoxChangesNothing)
{
    // The box returns after a shut-down began: no value is applied, no sound is made.
    static bool (*endingBox)(const std::string&, const std::string&, std::string&) =
        [](const std::string&, const std::string&, std::string& v) {
            ProgramEnding = true;
            v = "9999";
            return true;
        };
    SetInputBoxHook(endingBox);
    double value = 5.0;
    // Even though the box accepted "9999", the prompt returns false and value stays 5.0.
    EXPECT_FALSE(PromptDouble("p", value, 1, 0.0, 10.0));
    EXPECT_EQ(value, 5.0);
    int32_t i = 3;
    EXPECT_FALSE(PromptInt("p", i, 4, 10, 0));
    EXPECT_EQ(i, 3);
    EXPECT_TRUE(Tones().Events().empty());
}

// ---------------------------------------------------------------- the Qt input box

TEST(GuiQtInputBox, ShowsCaptionPromptDefaultAndReturnsTheEntry)
{
    App();
    // The QObject is the timers' context, so they cannot fire once the test has returned.
    QObject guard;
    QString seenTitle, seenLabel, seenDefault;
    QTimer::singleShot(0, &guard, [&] {
        // While QtInputBox's modal run is active, the active modal widget is its QInputDialog. A
        // null result means some other widget is modal.
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seenTitle = dialog->windowTitle();
        seenLabel = dialog->labelText();
        seenDefault = dialog->textValue();
        dialog->setTextValue("42.5");
        dialog->accept();
    });
    std::string value = "10.0";
    // The arguments run title, label, value. The default shown in the box is the incoming value,
    // and the accepted text is written back into value.
    EXPECT_TRUE(QtInputBox("Input Value between 0.0 & 100.0", "Enter it", value));
    EXPECT_EQ(seenTitle, "Input Value between 0.0 & 100.0");
    EXPECT_EQ(seenLabel, "Enter it");
    EXPECT_EQ(seenDefault, "10.0");
    EXPECT_EQ(value, "42.5");

    QTimer::singleShot(0, &guard, [] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setTextValue("77");
        dialog->reject();
    });
    EXPECT_FALSE(QtInputBox("t", "p", value));
    EXPECT_EQ(value, "42.5");   // Cancel leaves the value
}

// The allowed range is shown in the box's title alone: through the whole prompt, the box is wide
// enough for its title to read whole in the title bar, and no text in it is cut.
TEST(GuiQtInputBox, TheRangeInTheTitleReadsWhole)
{
    App();
    // Boxes are switched on and QtInputBox itself is the hook, so PromptInt and PromptDouble below
    // show the real Qt box. Both settings are restored after the loop.
    unsetenv("QM48_NO_BOXES");
    SetInputBoxHook(&QtInputBox);
    struct Case {
        const char* title;
        const char* prompt;
        int base;   // PromptInt in this base; 0: PromptDouble with 2 decimals
        double value, low, high;
    } cases[] = {
        {"Input Range 10 - 30000000", "Enter Bit Rate (bps)", 10, 9600, 10, 30000000},
        {"Input Range 0x00000000 - 0x000000FF", "p", 16, 0, 0, 255},
        {"Input Value between 0.1 & 6553.5", "Enter the AGC Time Constant in msecs", 0, 1.0, 0.1, 6553.5},
        {"Input Value between 1435.0 & 2400.0", "Enter the Tuning Frequency in MHz\r\n    1435.00 --  2400.00\r\n", 0,
         2250.5, 1435.0, 2400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QObject guard;   // its timers end with the case
        QString seen;
        QTimer::singleShot(0, &guard, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = dialog->windowTitle();
            support::ExpectTitleReadable(dialog);
            support::ExpectNothingCut(dialog, c.title);
            support::ExpectInsideItsScreen(dialog);
            dialog->reject();
        });
        // Ends a run that the action never reached; in that case seen stays empty and the check
        // below fails.
        QTimer::singleShot(5000, &guard, [] { EndModalRuns(); });
        // A non-zero base goes to PromptInt with the bounds cast to int32_t; a base of 0 goes to
        // PromptDouble with two decimals.
        if (c.base != 0) {
            int32_t v = static_cast<int32_t>(c.value);
            PromptInt(c.prompt, v, static_cast<int32_t>(c.high), c.base, static_cast<int32_t>(c.low));
        } else {
            double v = c.value;
            PromptDouble(c.prompt, v, 2, c.low, c.high);
        }
        // The title is compared after the prompt returns, because seen was filled while the box
        // was shown.
        EXPECT_EQ(seen, c.title);
    }
    SetInputBoxHook(nullptr);
    setenv("QM48_NO_BOXES", "1", 1);
}

}  // namespace
