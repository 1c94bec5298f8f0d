// The Qt back ends of the message-box and input-box hooks (common/core/messageboxhook.h).
// ShowMessageBox and ShowInputBox handle QM48_NO_BOXES=1 themselves and never reach these.
#pragma once

#include <string>

#include "common/core/messageboxhook.h"

// Installs both back ends; the programs call it once their QApplication exists.
void InstallQtBoxHooks();

// The back ends themselves. Off the GUI thread, or without a QApplication, they log the box
// and answer with its default button, as the core's own default does, since a widget may only
// be made on the GUI thread.
BoxResult QtMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons);
bool QtInputBox(const std::string& caption, const std::string& prompt, std::string& value);

// The answer of a box whose run a shut-down ended: the one that goes on least (Cancel, else No,
// else OK), so no "Save first?" or "Really?" question goes ahead while the program ends.
BoxResult EndedBoxAnswer(BoxButtons buttons);
// The answer of an operator who pressed the default button.
BoxResult DefaultBoxAnswer(BoxButtons buttons);
