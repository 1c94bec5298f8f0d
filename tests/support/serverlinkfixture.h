// Shared pieces of the server-link tests: a window that records what the link does to it, a
// capture of the log's lines, and the log started in the test's root folder.
#pragma once

#include "app/core/serverwindow.h"
#include "common/core/moxerrorlog.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Only setters and state changes append to `calls`, in forms such as "left 10" or "minimize";
// getters record nothing.
class FakeWindow : public ServerWindow {
public:
    int32_t left = 0, top = 0, width = 400, height = 120;
    bool visible = true, minimized = false, maximized = false;
    std::vector<std::string> calls;   // in order
    std::function<void()> onFront;    // lets a test act inside a window operation

    int32_t Left() const override { return left; }
    int32_t Top() const override { return top; }
    int32_t Width() const override { return width; }
    int32_t Height() const override { return height; }
    void SetLeft(int32_t v) override { calls.push_back("left " + std::to_string(v)); left = v; }
    void SetTop(int32_t v) override { calls.push_back("top " + std::to_string(v)); top = v; }
    void SetWidth(int32_t v) override { calls.push_back("width " + std::to_string(v)); width = v; }
    bool IsVisible() const override { return visible; }
    bool IsMinimized() const override { return minimized; }
    // No method here sets `maximized` to true, so only a test can put the window into the
    // maximized state.
    bool IsNormalState() const override { return !minimized && !maximized; }
    void Minimize() override { calls.push_back("minimize"); minimized = true; }
    void ShowNormalState() override { calls.push_back("normal"); minimized = maximized = false; }
    void BringToFront() override
    {
        // "front" is recorded before onFront runs, so any call made from onFront lands after it in
        // `calls`.
        calls.push_back("front");
        if (onFront)
            onFront();
    }
    void MakeToolWindow() override { calls.push_back("tool"); }
    void PostShutdown(int32_t w, int32_t l) override
    {
        // For example, PostShutdown(1, 2) records "shutdown 1 2".
        calls.push_back("shutdown " + std::to_string(w) + " " + std::to_string(l));
    }
    void PostMode(int32_t code) override { calls.push_back("mode " + std::to_string(code)); }

    // Matches whole entries exactly, for example Count("front").
    size_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

// Lines of the error log, echoed as they are written (any thread).
class LogCapture {
public:
    LogCapture()
    {
        StartLogging(false, "test", nullptr, "SrvLinkTest", "\\SYSTEM\\ERLOGS\\", "SrvLinkTest");
        // Clearing after StartLogging drops lines kept from an earlier capture in the same
        // program.
        Lines().clear();
        // Without an ErrorLog, no echo is set and nothing is captured.
        if (ErrorLog != nullptr)
            ErrorLog->SetEcho(&Echo);
    }
    // The captured lines stay until the next LogCapture clears them.
    ~LogCapture() { EndLogging(false); }

    // Lines holding text.
    size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(Lock());
        // Unlike FakeWindow::Count, this counts lines that contain `text` anywhere.
        return std::count_if(Lines().begin(), Lines().end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::vector<std::string> All() const
    {
        std::lock_guard<std::mutex> g(Lock());
        // Returns a copy taken under the lock, so it stays valid while echoes keep arriving.
        return Lines();
    }

private:
    static void Echo(const char* line)
    {
        // Echo is a plain static function so it can serve as the log's echo, and it may run on any
        // thread.
        std::lock_guard<std::mutex> g(Lock());
        Lines().push_back(line);
    }
    static std::mutex& Lock()
    {
        // Allocated with new and never freed, so it stays usable for an echo that comes during
        // exit.
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::vector<std::string>& Lines()
    {
        static auto* v = new std::vector<std::string>;
        return *v;
    }
};
