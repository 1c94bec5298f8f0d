// The server link's window seam on a Qt top-level widget, and the event that carries a posted
// window message (number, wParam, lParam) to the main window.
#pragma once

#include "app/core/serverwindow.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(int message, int64_t wParam, int64_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), WParam(wParam), LParam(lParam)
    {
    }
    const int64_t WParam;
    const int64_t LParam;
};

class ServerWindowQt : public ServerWindow {
public:
    explicit ServerWindowQt(QWidget* window) : window_(window) {}

    int32_t Left() const override;
    int32_t Top() const override;
    int32_t Width() const override;
    int32_t Height() const override;
    void SetLeft(int32_t left) override;
    void SetTop(int32_t top) override;
    void SetWidth(int32_t width) override;
    bool IsVisible() const override;
    bool IsMinimized() const override;
    bool IsNormalState() const override;
    void Minimize() override;
    void ShowNormalState() override;
    void BringToFront() override;
    void MakeToolWindow() override;
    void PostShutdown(int32_t wParam, int32_t lParam) override;
    void PostMode(int32_t code) override;

private:
    QPointer<QWidget> window_;
};
