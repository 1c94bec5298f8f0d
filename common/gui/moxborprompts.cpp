/*
 * Asks the operator for a double or an int32 within a range, or for free text at a screen point.
 * PromptDouble and PromptInt build a title naming the bounds and a default text from the current
 * value, show the input box, and pass the entry to ApplyDoubleEntry or ApplyIntEntry. Those
 * functions parse, range-check and clamp the entry, and report whether the warble should sound. An
 * entry equal to the default keeps the value as it was. PromptInputAt uses a test hook when one is
 * set; otherwise it shows TMoxBorPromptInputDlg unless boxes are disabled.
 */
#include "common/gui/moxborprompts.h"

#include <atomic>

#include "common/core/formatting.h"
#include "common/core/messageboxhook.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/moxborpromptinputdlg.h"
#include "platform/naming.h"

namespace {

constexpr int BoundTextWidth = 16;
constexpr int HexBoundDigits = 8;
constexpr int PromptTextDigits = 32;

constinit std::atomic<PromptInputHook> InputAtHook{nullptr};

bool HoldsExponentMark(const std::string& text) { return text.find_first_of("eE") != std::string::npos; }

}  // namespace

std::string ShortenPromptNumber(const std::string& fixedText)
{
    // Trailing zeros of the fraction are dropped but one digit stays: "12.500" gives "12.5" and
    // "3.000" gives "3.0"; text without a dot is returned unchanged.
    const size_t dot = fixedText.find('.');
    if (dot == std::string::npos)
        return fixedText;
    std::string fraction = fixedText.substr(dot + 1);
    const size_t last = fraction.find_last_not_of('0');
    fraction = last == std::string::npos ? std::string() : fraction.substr(0, last + 1);
    if (fraction.empty())
        fraction = "0";
    return fixedText.substr(0, dot + 1) + fraction;
}

PromptTexts MakeDoublePromptTexts(double value, int decimals, double bound1, double bound2)
{
    // Bounds and default go through the same formatting, and ApplyDoubleEntry compares the entry
    // against this default text.
    auto shortened = [decimals](double v) { return ShortenPromptNumber(FormatFixed(BoundTextWidth, decimals, v)); };
    return {"Input Value between " + shortened(bound1) + " & " + shortened(bound2), shortened(value)};
}

std::string IntToPromptText(int base, int32_t value)
{
    // The bits are reused as unsigned, so in bases 2, 8 and 16 a negative value shows as its
    // 32-bit two's-complement pattern.
    const uint32_t bits = static_cast<uint32_t>(value);
    std::string text;
    switch (base) {
    case 2:
        text = FormatBinary(bits, PromptTextDigits);
        break;
    case 16:
        text = FormatHex(bits, PromptTextDigits, true);
        break;
    case 8:
        text = FormatOctal(bits, PromptTextDigits, true);
        break;
    default:
        text = FormatFixed(BoundTextWidth, 0, value);
        break;
    }
    text = TrimLeadingChar('0', text);
    text = TrimLeadingChar('x', text);
    text = TrimLeadingChar('o', text);
    text = TrimLeadingChar('0', text);
    // When the trims leave nothing, the text shown is "0".
    return text.empty() ? "0" : text;
}

PromptTexts MakeIntPromptTexts(int32_t value, int32_t maximum, int base, int32_t minimum)
{
    auto bound = [base](int32_t v) {
        // Hex bounds use 8 digits, the full 32-bit width; every other base shows its bounds in
        // decimal.
        return base == 16 ? FormatHex(static_cast<uint32_t>(v), HexBoundDigits, true) : FormatFixed(BoundTextWidth, 0, v);
    };
    return {"Input Range " + bound(minimum) + " - " + bound(maximum), IntToPromptText(base, value)};
}

PromptOutcome ApplyDoubleEntry(const std::string& entry, const std::string& defaultText, double& value,
                               double bound1, double bound2)
{
    double next = value;
    // An unchanged default is not parsed, so a value whose shown text was rounded to decimals
    // keeps its full precision.
    if (entry != defaultText) {
        if (entry.empty())
            return {false, false};   // the parsers read an empty text as 0; an empty entry is no number
        // An entry with an exponent mark must be a whole exponent form: "3e" is no number.
        const bool parsed = HoldsExponentMark(entry) ? ParseExponentDouble(entry, next) : TextToDouble(entry, next);
        if (!parsed)
            return {false, false};
    }
    value = next;
    // A value in range is accepted as is; one outside is clamped and flagged, so bounds 0 and 10
    // with entry "12" give 10 and {true, true}.
    if (IsInRange(value, bound1, bound2))
        return {true, false};
    value = ClampValue(bound1, bound2, value);
    return {true, true};
}

PromptOutcome ApplyIntEntry(const std::string& entry, const std::string& defaultText, int32_t& value,
                            int32_t maximum, int base, int32_t minimum)
{
    int32_t next = value;
    if (entry != defaultText) {
        if (entry.empty())
            return {false, false};
        bool parsed;
        // A "0x" prefix selects base 16 whatever base was asked for.
        if (entry.rfind("0x", 0) == 0)
            parsed = ParseLong(entry, next, 16);
        // Also in base 16 an "e" or "E" makes the entry an exponent form, so "1E1" is 10. "1E"
        // lacks its exponent and is refused like any text that is no number: reading it as
        // 1 x 10^0 would silently set 1 where the operator most likely typed 0x1E, while a
        // refusal keeps the value and shows the message, and "0x1E" enters 30.
        else if (HoldsExponentMark(entry))
            parsed = ParseExponentInt(entry, next);
        else
            parsed = ParseLong(entry, next, base);
        if (!parsed)
            return {false, false};
    }
    value = next;
    if (IsInRange(value, minimum, maximum))
        return {true, false};
    // The clamped result lies between minimum and maximum, both int32_t, so narrowing it back
    // keeps the value.
    value = static_cast<int32_t>(ClampValue(minimum, maximum, value));
    return {true, true};
}

bool PromptDouble(const std::string& prompt, double& value, int decimals, double bound1, double bound2)
{
    const PromptTexts texts = MakeDoublePromptTexts(value, decimals, bound1, bound2);
    std::string entry = texts.Default;
    ShowInputBox(texts.Title, prompt, entry);   // Cancel leaves the default, which keeps the value
    // If the program is ending by the time the box closes, the prompt fails without touching
    // value.
    if (ProgramEnding.load())
        return false;
    const PromptOutcome outcome = ApplyDoubleEntry(entry, texts.Default, value, bound1, bound2);
    if (outcome.Clamped)
        SpeakerWarble();
    return outcome.Accepted;
}

bool PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base, int32_t minimum)
{
    const PromptTexts texts = MakeIntPromptTexts(value, maximum, base, minimum);
    std::string entry = texts.Default;
    ShowInputBox(texts.Title, prompt, entry);
    if (ProgramEnding.load())
        return false;
    const PromptOutcome outcome = ApplyIntEntry(entry, texts.Default, value, maximum, base, minimum);
    // The warble tells the operator that a bound replaced the entry.
    if (outcome.Clamped)
        SpeakerWarble();
    return outcome.Accepted;
}

void SetPromptInputHook(PromptInputHook hook) { InputAtHook.store(hook); }

bool PromptInputAt(int32_t x, int32_t y, const std::string& caption, std::string& text, const std::string& prompt)
{
    if (PromptInputHook hook = InputAtHook.load())
        return hook(x, y, caption, text, prompt);
    if (platform::BoxesDisabled()) {
        LogMessage("PROMPT NOT SHOWN [" + caption + "] " + prompt + " -> " + text, 0);
        // With boxes disabled the prompt counts as accepted and text stays as the caller gave it;
        // the log line records what would have been asked.
        return true;
    }
    // No owner; the dialog lives only for this call.
    TMoxBorPromptInputDlg dialog(nullptr);
    return dialog.ShowPrompt(x, y, text, prompt, caption);
}
