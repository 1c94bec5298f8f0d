// A deliberate data race whose one side is this program's own code run by Qt: a plain int
// bumped by a QTimer's slot on the main thread and by a std::thread. ThreadSanitizer must report
// it with the suite's suppression file: the file leaves out Qt's own unseen synchronisation,
// never a race in code that Qt merely calls. Built and run only in the ThreadSanitizer build,
// as a check that expects the report.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int bumps = 0;  // deliberately unguarded
std::atomic<bool> stop{false};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread other([] {
        while (!stop.load(std::memory_order_relaxed)) {
            ++bumps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] { ++bumps; });
    timer.start(1);
    QTimer::singleShot(300, &app, [] { QCoreApplication::quit(); });
    app.exec();
    stop = true;
    other.join();
    return bumps > 0 ? 0 : 1;
}
