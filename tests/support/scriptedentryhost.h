// A radio panel entry host for tests without windows: prompts answered from a script (an open
// or save prompt gives `file`), every box, warning sound and log call recorded as text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/core/radioentry.h"
#include "common/core/formatting.h"

namespace entrytest {

// Every prompt except the user AGC slope editor reports success, and tests read `events` to see
// what the code under test showed, sounded or logged.
class ScriptedHost : public RadioEntryHost {
public:
    bool PromptDouble(const std::string&, double& value, int, double b1, double b2) override
    {
        // With no scripted answer left, the caller's own value stays as given.
        if (!answers.empty()) {
            value = answers.front();
            answers.pop_front();
        }
        // The value, scripted or not, goes through ClampValue with b1 and b2.
        value = ClampValue(b1, b2, value);
        return true;
    }
    // Note the argument order: `maximum` comes third and `minimum` fifth, and they are passed on
    // as b1 = minimum, b2 = maximum.
    bool PromptInt(const std::string& p, int32_t& value, int32_t maximum, int, int32_t minimum) override
    {
        double v = value;
        // Integer prompts take their answers from the same queue as double prompts.
        PromptDouble(p, v, 0, minimum, maximum);
        // The cast truncates toward zero, so an answer of 7.9 gives 7.
        value = static_cast<int32_t>(v);
        return true;
    }
    bool PromptOpenFile(const std::string&, const std::string&, const std::string&, std::string& c) override
    {
        // Open and save prompts both hand back `file`, even when it is empty.
        c = file;
        return true;
    }
    bool PromptSaveFile(const std::string&, const std::string&, const std::string&, std::string& c) override
    {
        c = file;
        return true;
    }
    bool EditUserAgcSlope(UserAgcSlopeInfo&) override { return false; }
    // Only the first text is recorded, as "box:" plus it, and the answer is always Ok.
    BoxResult MessageBox(const std::string& t, const std::string&, BoxButtons) override
    {
        events.push_back("box:" + t);
        return BoxResult::Ok;
    }
    void SpeakerWarble() override { events.push_back("warble"); }
    void LogInfo(const std::string& t, int32_t, bool) override { events.push_back("info:" + t); }
    void LogWarning(const std::string& t, int32_t, bool) override { events.push_back("warning:" + t); }
    void LogError(const std::string& t, int32_t, bool) override { events.push_back("error:" + t); }
    bool IsEdited() const override { return edited; }
    void SetEdited(bool e) override { edited = e; }
    void RefreshRadioPanel() override {}
    void MarkRadioSetupEdited() override {}
    void UpdateRadioPanelCaption() override {}
    bool IsPlaybackMode() const override { return false; }
    bool IsProgramEnding() const override { return false; }

    // One answer is taken from the front for each prompt.
    std::deque<double> answers;
    // Entries appear in call order.
    std::vector<std::string> events;
    std::string file;
    bool edited = false;
};

}  // namespace entrytest
