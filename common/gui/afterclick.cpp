#include "common/gui/afterclick.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

namespace {

// Watches the application's events for the release; lives as the context's child.
class ReleaseWatch final : public QObject {
public:
    ReleaseWatch(QObject* context, std::function<void()> work) : QObject(context), work_(std::move(work))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The application's button state is up to date when the release is handed out; the
        // work is queued behind it, so the control under the pointer gets its click first.
        if (e->type() == QEvent::MouseButtonRelease && QGuiApplication::mouseButtons() == Qt::NoButton && work_) {
            QCoreApplication::instance()->removeEventFilter(this);
            QMetaObject::invokeMethod(parent(), std::move(work_), Qt::QueuedConnection);
            work_ = nullptr;
            deleteLater();
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> work_;
};

}  // namespace

void RunAfterMouseRelease(QObject* context, std::function<void()> work)
{
    if (context == nullptr || !work)
        return;
    if (QCoreApplication::instance() == nullptr || QGuiApplication::mouseButtons() == Qt::NoButton) {
        work();
        return;
    }
    new ReleaseWatch(context, std::move(work));
}
