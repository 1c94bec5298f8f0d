/*
 * Routes message and input boxes to a hook installed at run time, or, without one, logs them and
 * echoes them to stderr with a default answer. When the platform reports boxes disabled, neither
 * hook nor fallback runs: the box is logged as not shown and the default answer returned.
 */
#include "common/core/messageboxhook.h"

#include <atomic>
#include <cstdio>

#include "common/core/moxerrorlog.h"
#include "platform/naming.h"

namespace {

// Atomic so a hook set on one thread is read whole by a box shown on another; null selects the
// logging fallback.
constinit std::atomic<MessageBoxHook> BoxHook{nullptr};
constinit std::atomic<InputBoxHook> InputHook{nullptr};

const char* AnswerText(BoxResult answer)
{
    switch (answer) {
    case BoxResult::Ok:
        return "OK";
    case BoxResult::Cancel:
        return "CANCEL";
    case BoxResult::Yes:
        return "YES";
    case BoxResult::No:
        return "NO";
    }
    // Reached only for a value outside the four enumerators.
    return "OK";
}

}  // namespace

// YesNoDefaultNo answers No, YesNo and YesNoCancel answer Yes, any other button set answers Ok.
BoxResult DefaultBoxAnswer(BoxButtons buttons)
{
    if (buttons == BoxButtons::YesNoDefaultNo)
        return BoxResult::No;
    return buttons == BoxButtons::YesNo || buttons == BoxButtons::YesNoCancel ? BoxResult::Yes : BoxResult::Ok;
}

BoxResult LogMessageBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons)
{
    BoxResult answer = DefaultBoxAnswer(buttons);
    LogMessage("MESSAGE BOX [" + caption + "] " + text + " -> " + AnswerText(answer), 0);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return answer;
}

bool LogInputBox(const std::string& caption, const std::string& prompt, std::string& value)
{
    // The value is left as the caller passed it and reported as accepted.
    LogMessage("INPUT BOX [" + caption + "] " + prompt + " -> " + value, 0);
    std::fprintf(stderr, "%s: %s %s\n", caption.c_str(), prompt.c_str(), value.c_str());
    return true;
}

void SetMessageBoxHook(MessageBoxHook hook) { BoxHook.store(hook); }

void SetInputBoxHook(InputBoxHook hook) { InputHook.store(hook); }

BoxResult ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons)
{
    // Checked here rather than in each back end, so no installed hook can hang a test run.
    if (platform::BoxesDisabled()) {
        BoxResult answer = DefaultBoxAnswer(buttons);
        LogMessage("MESSAGE BOX NOT SHOWN [" + caption + "] " + text + " -> " + AnswerText(answer), 0);
        return answer;
    }
    // Loaded once per call, so a hook replaced meanwhile is not mixed into this box.
    MessageBoxHook hook = BoxHook.load();
    return hook != nullptr ? hook(text, caption, icon, buttons) : LogMessageBox(text, caption, icon, buttons);
}

bool ShowInputBox(const std::string& caption, const std::string& prompt, std::string& value)
{
    if (platform::BoxesDisabled()) {
        LogMessage("INPUT BOX NOT SHOWN [" + caption + "] " + prompt + " -> " + value, 0);
        return true;
    }
    InputBoxHook hook = InputHook.load();
    return hook != nullptr ? hook(caption, prompt, value) : LogInputBox(caption, prompt, value);
}
