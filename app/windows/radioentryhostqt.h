// The window side of the radio panel's entries: the common prompts, boxes, file dialogs, the
// "AGC Output Edit" dialog, sounds and log, and the panel's own steps handed in by the form.
#pragma once

#include "app/core/radioentry.h"

#include <functional>

class QWidget;

// Implements the RadioEntryHost seam with Qt: an owner widget for the dialogs and the panel form's
// own steps, and no other state.
class RadioEntryQtHost final : public RadioEntryHost {
public:
    // What the panel form does itself.
    struct PanelSteps {
        // Any member may be left empty: IsEdited then answers false and the others do nothing.
        std::function<bool()> IsEdited;
        std::function<void(bool)> SetEdited;
        std::function<void()> RefreshRadioPanel;
        std::function<void()> MarkRadioSetupEdited;
        std::function<void()> UpdateRadioPanelCaption;
    };

    // The steps are moved in and kept by value for the host's whole life.
    RadioEntryQtHost(QWidget* owner, PanelSteps panel) : owner_(owner), panel_(std::move(panel)) {}

    bool PromptDouble(const std::string& prompt, double& value, int decimals, double bound1, double bound2) override;
    bool PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base, int32_t minimum) override;
    bool PromptOpenFile(const std::string& folder, const std::string& extension, const std::string& currentFile,
                        std::string& chosenPath) override;
    bool PromptSaveFile(const std::string& folder, const std::string& extension, const std::string& currentFile,
                        std::string& chosenPath) override;
    bool EditUserAgcSlope(UserAgcSlopeInfo& info) override;
    BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override;
    void SpeakerWarble() override;
    void LogInfo(const std::string& text, int32_t code, bool showBox) override;
    void LogWarning(const std::string& text, int32_t code, bool showBox) override;
    void LogError(const std::string& text, int32_t code, bool showBox) override;
    // The check for an empty function comes first, so an empty IsEdited counts as not edited
    // instead of being called.
    bool IsEdited() const override { return panel_.IsEdited && panel_.IsEdited(); }
    void SetEdited(bool edited) override;
    void RefreshRadioPanel() override;
    void MarkRadioSetupEdited() override;
    void UpdateRadioPanelCaption() override;
    bool IsPlaybackMode() const override;
    bool IsProgramEnding() const override;

private:
    // Not deleted here; passed on to the open and save file prompts and as the AGC slope dialog's
    // owner.
    QWidget* owner_;
    PanelSteps panel_;
};
