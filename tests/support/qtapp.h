// The one QApplication of a window test program, made on first use with the offscreen
// platform the test launcher sets. Leaked on purpose: Qt objects still alive at exit
// (static windows, the clipboard) must not outlive it.
#pragma once

#include <QApplication>

namespace support {

inline QApplication& TestApplication()
{
    static int argc = 1;
    static char name[] = "qm48-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

}  // namespace support
