// Work that a focus change starts, held back while a mouse button is down. The press of a click
// moves the focus before its release makes the click: a field's leave check that opens a box
// then takes the release from the control under the pointer, and the click is lost (a button
// must be clicked twice). Checked once the button is up and its release delivered, the click
// counts first, and may make the check needless (a dialog it closed).
#pragma once

#include <functional>

class QObject;

// Runs work now when no mouse button is down; otherwise from the event loop after the release
// of the last button has been delivered. Dropped when context goes first.
void RunAfterMouseRelease(QObject* context, std::function<void()> work);
