// What the server link does to the main window, behind a seam: the Qt main window implements
// it through ServerWindowQt, tests record it.
#pragma once

#include <cstdint>

class ServerWindow {
public:
    virtual ~ServerWindow() = default;

    // Frame geometry in screen pixels.
    virtual int32_t Left() const = 0;
    virtual int32_t Top() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual void SetLeft(int32_t left) = 0;
    virtual void SetTop(int32_t top) = 0;
    virtual void SetWidth(int32_t width) = 0;

    virtual bool IsVisible() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsNormalState() const = 0;  // neither minimised nor maximised
    virtual void Minimize() = 0;
    virtual void ShowNormalState() = 0;

    // Brings the application to the front.
    virtual void BringToFront() = 0;
    // Tool-window border, no system menu, minimise, maximise or help icons.
    virtual void MakeToolWindow() = 0;

    // Posted (never handled on the caller's stack): WM_SERVER_SHUTDOWN and WM_SERVER_MODE.
    virtual void PostShutdown(int32_t wParam, int32_t lParam) = 0;
    virtual void PostMode(int32_t code) = 0;
};
