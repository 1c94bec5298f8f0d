// The ways the receiver program asks the operator for one value: PromptDouble and PromptInt
// through the input box (ShowInputBox) with the range in its title, PromptInputAt through the
// program's own text-entry dialog at a screen point. The parse-and-check steps are plain
// functions, so they are tested without a screen.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------- plain steps

// A FormatFixed text without the trailing '0's after its '.', keeping one digit there:
// "1.500" -> "1.5", "2.000" -> "2.0", "3" -> "3".
std::string ShortenPromptNumber(const std::string& fixedText);

struct PromptTexts {
    std::string Title;
    std::string Default;
};

// "Input Value between <bound1> & <bound2>" and the shortened value.
PromptTexts MakeDoublePromptTexts(double value, int decimals, double bound1, double bound2);
// "Input Range <minimum> - <maximum>" (8 hexadecimal digits with "0x" in base 16) and
// IntToPromptText of the value.
PromptTexts MakeIntPromptTexts(int32_t value, int32_t maximum, int base, int32_t minimum);

// The value as the input box's default text in base 2, 8, 16 or (any other base) 10, without
// leading zeros or prefix: 31 in base 16 gives "1F", 0 gives "0".
std::string IntToPromptText(int base, int32_t value);

struct PromptOutcome {
    bool Accepted;   // false: the entry was not a number and the value is unchanged
    bool Clamped;    // the value was outside the bounds and was clamped (the warning sound)
};

// The entry of the input box applied to the value: a text equal to the default keeps the value
// (Cancel returns the default); then the value is held within the bounds. An empty entry is not
// a number.
PromptOutcome ApplyDoubleEntry(const std::string& entry, const std::string& defaultText, double& value,
                               double bound1, double bound2);
PromptOutcome ApplyIntEntry(const std::string& entry, const std::string& defaultText, int32_t& value,
                            int32_t maximum, int base, int32_t minimum);

// ---------------------------------------------------------------- the prompts

// False when the entry is not a number (value unchanged) or the program started ending while
// the box was open; a value outside the range is clamped with the warning sound and is true.
bool PromptDouble(const std::string& prompt, double& value, int decimals, double bound1, double bound2);
bool PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base, int32_t minimum);

// The text-entry dialog at (x, y): true when the operator accepted, text then holds the entry;
// false leaves text alone. Under QM48_NO_BOXES=1 nothing is shown and the text is accepted as
// it stands, unless a test installed its own answer with SetPromptInputHook.
bool PromptInputAt(int32_t x, int32_t y, const std::string& caption, std::string& text, const std::string& prompt);

using PromptInputHook = bool (*)(int32_t x, int32_t y, const std::string& caption, std::string& text,
                                 const std::string& prompt);
void SetPromptInputHook(PromptInputHook hook);   // null shows the dialog again
