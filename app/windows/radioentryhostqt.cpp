/*
 * Carries out RadioEntryHost's requests for the radio panel's entries by passing them on to the
 * program's common prompt, file dialog, box, speaker and log functions. The owner widget goes to
 * the calls that take one. The panel's own steps are the std::function members handed in at
 * construction, and an empty one makes its call do nothing. Playback and ending state come from
 * the program's atomic flags.
 */
#include "app/windows/radioentryhostqt.h"

#include "app/core/programstate.h"
#include "app/windows/tqm48v3useragcslopedlg.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/moxborfiledialogs.h"
#include "common/gui/moxborprompts.h"

bool RadioEntryQtHost::PromptDouble(const std::string& prompt, double& value, int decimals, double bound1,
                                    double bound2)
{
    // The qualified name calls the free function, not this member of the same name.
    return ::PromptDouble(prompt, value, decimals, bound1, bound2);
}

bool RadioEntryQtHost::PromptInt(const std::string& prompt, int32_t& value, int32_t maximum, int base,
                                 int32_t minimum)
{
    return ::PromptInt(prompt, value, maximum, base, minimum);
}

bool RadioEntryQtHost::PromptOpenFile(const std::string& folder, const std::string& extension,
                                      const std::string& currentFile, std::string& chosenPath)
{
    // The owner widget is handed on here and in the save dialog; the value prompts above take
    // none.
    return ::PromptOpenFile(owner_, folder, extension, currentFile, chosenPath);
}

bool RadioEntryQtHost::PromptSaveFile(const std::string& folder, const std::string& extension,
                                      const std::string& currentFile, std::string& chosenPath)
{
    return ::PromptSaveFile(owner_, folder, extension, currentFile, chosenPath);
}

bool RadioEntryQtHost::EditUserAgcSlope(UserAgcSlopeInfo& info)
{
    // Lives for this entry only; a shut-down meanwhile ends its run and is not freed under it.
    TQm48V3UserAgcSlopeDlg dialog(owner_);
    return dialog.EditUserAgcSlope(info);
}

BoxResult RadioEntryQtHost::MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons)
{
    // A box with only Ok gets the warning icon, and any other set of buttons gets the question
    // icon, for example a yes/no confirmation.
    const BoxIcon icon = buttons == BoxButtons::Ok ? BoxIcon::Warning : BoxIcon::Question;
    return ShowMessageBox(text, caption, icon, buttons);
}

void RadioEntryQtHost::SpeakerWarble() { ::SpeakerWarble(); }
void RadioEntryQtHost::LogInfo(const std::string& text, int32_t code, bool showBox) { ::LogInfo(text, code, showBox); }
void RadioEntryQtHost::LogWarning(const std::string& text, int32_t code, bool showBox)
{
    ::LogWarning(text, code, showBox);
}
void RadioEntryQtHost::LogError(const std::string& text, int32_t code, bool showBox)
{
    ::LogError(text, code, showBox);
}

void RadioEntryQtHost::SetEdited(bool edited)
{
    // Each panel step is optional: an empty function makes its call a no-op, as in the three
    // methods below.
    if (panel_.SetEdited) panel_.SetEdited(edited);
}
void RadioEntryQtHost::RefreshRadioPanel()
{
    if (panel_.RefreshRadioPanel) panel_.RefreshRadioPanel();
}
void RadioEntryQtHost::MarkRadioSetupEdited()
{
    if (panel_.MarkRadioSetupEdited) panel_.MarkRadioSetupEdited();
}
void RadioEntryQtHost::UpdateRadioPanelCaption()
{
    if (panel_.UpdateRadioPanelCaption) panel_.UpdateRadioPanelCaption();
}
// Both answers come from the program-wide atomic flags, not from anything the panel holds.
bool RadioEntryQtHost::IsPlaybackMode() const { return PlaybackMode.load(); }
bool RadioEntryQtHost::IsProgramEnding() const { return ProgramEnding.load(); }
