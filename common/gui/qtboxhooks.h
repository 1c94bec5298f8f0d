// The Qt back ends of the message-box and input-box hooks (common/core/messageboxhook.h).
// ShowMessageBox and ShowInputBox handle QM48_NO_BOXES=1 themselves and never reach these.
#pragma once

#include <string>

class QWidget;

#include "common/core/messageboxhook.h"

// Installs both back ends; the programs call it once their QApplication exists.
void InstallQtBoxHooks();

// The back ends themselves, shared by the programs and the driver library. Off the GUI thread,
// or without a QApplication, they hand the box to the core's default (log and stderr, default
// answer), since a widget may only be made on the GUI thread.
BoxResult QtMessageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons);
bool QtInputBox(const std::string& caption, const std::string& prompt, std::string& value);

// A box that does not wait: shown and left to the operator (its OK closes it) while the caller
// goes on; parent may be null. Under QM48_NO_BOXES=1, off the GUI thread or while the program
// ends it is only logged, as ShowMessageBox logs a box it does not show.
void ShowModelessBox(QWidget* parent, const std::string& text, const std::string& caption, BoxIcon icon);

// The answer of a box whose run a shut-down ended: the one that goes on least (Cancel, else No,
// else OK), so no "Save first?" or "Really?" question goes ahead while the program ends.
BoxResult EndedBoxAnswer(BoxButtons buttons);
