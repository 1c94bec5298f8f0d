#include "common/gui/nestedloop.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <atomic>

#include "common/core/moxerrorlog.h"

namespace {

constinit std::atomic<int> Depth{0};

// A modal widget that refuses to close must not spin the shut-down forever.
constexpr int MaxModalWidgets = 64;

// A dynamic property, not a variable: the library's hidden copy of this file has its own variables.
constexpr const char* ShutdownMark = "qm48ShutdownUnderWay";

}  // namespace

NestedLoopScope::NestedLoopScope() { Depth.fetch_add(1); }

NestedLoopScope::~NestedLoopScope() { Depth.fetch_sub(1); }

int NestedLoopDepth() { return Depth.load(); }

int ExecModal(QDialog& dialog)
{
    if (ProgramEnding.load() || ShutdownUnderWay())
        return QDialog::Rejected;
    int result;
    {
        NestedLoopScope scope;
        result = dialog.exec();
    }
    return ProgramEnding.load() || ShutdownUnderWay() ? static_cast<int>(QDialog::Rejected) : result;
}

void EndModalRuns()
{
    for (int i = 0; i < MaxModalWidgets; ++i) {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (modal.isNull())
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
        // done() hides the dialog; its exec() returns once control is back in its loop.
        if (!modal.isNull() && modal->isVisible())
            modal->hide();
    }
}

void EndModalRunsForShutdown()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(ShutdownMark, true);
    EndModalRuns();
}

bool ShutdownUnderWay()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->property(ShutdownMark).toBool();
}
