// Real message boxes, as the programs show them (each takes the focus from the window under it
// while it is up): each one's text recorded and the box accepted, as an operator would, from a
// timer of the test's event loop.
#pragma once

#include "common/core/messageboxhook.h"
#include "common/gui/qtboxhooks.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

namespace support {

class BoxCloser {
public:
    // Boxes shown from here on (the test environment turns them off for everything else).
    void Start()
    {
        ::unsetenv("QM48_NO_BOXES");
        InstallQtBoxHooks();
        timer_.setInterval(20);
        timer_.disconnect();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts.push_back(box->text().toStdString());
                box->accept();
            }
        });
        timer_.start();
    }
    // Boxes off again, as the test environment has them.
    void Stop()
    {
        timer_.stop();
        SetMessageBoxHook(nullptr);
        ::setenv("QM48_NO_BOXES", "1", 1);
    }

    std::vector<std::string> Texts;   // of the boxes closed, in order

private:
    QTimer timer_;
};

}  // namespace support
