// Message boxes and input boxes go through hooks: the default logs the box and writes it to
// stderr; the programs (and the driver library, for its own copy) install a Qt back end.
// With QM48_NO_BOXES=1 every back end logs the box and answers as if OK was pressed.
#pragma once

#include <string>

enum class BoxIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: a question whose safe answer is No, which its default button (Enter, and the
// answer with boxes off) gives.
enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class BoxResult { Ok, Cancel, Yes, No };

using MessageBoxHook = BoxResult (*)(const std::string& text, const std::string& caption, BoxIcon icon,
                                     BoxButtons buttons);
// Returns true and fills value when the operator accepted; value is left as it was otherwise.
using InputBoxHook = bool (*)(const std::string& caption, const std::string& prompt, std::string& value);

void SetMessageBoxHook(MessageBoxHook hook);   // null restores the default
void SetInputBoxHook(InputBoxHook hook);       // null restores the default
BoxResult ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::Ok);
bool ShowInputBox(const std::string& caption, const std::string& prompt, std::string& value);

// The default back ends, also the answer of the Qt back ends wherever no box may be shown: the
// box goes to the log and to stderr and is answered with its default button (an input box as
// accepted with its text unchanged), so nothing ever blocks.
BoxResult LogMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons);
bool LogInputBox(const std::string& caption, const std::string& prompt, std::string& value);
// The answer of an operator who pressed the default button.
BoxResult DefaultBoxAnswer(BoxButtons buttons);
