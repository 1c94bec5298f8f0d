// Stand-in for the log viewer that the About box starts: a read-only view of the file whose
// path (Windows form allowed) is its whole command line. It follows the file as the program
// goes on writing it.
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QFile>

#include <string>

#include "platform/paths.h"

namespace {

constexpr int ReloadIntervalMs = 1000;

// The started program gets the command line split into arguments; a path with blanks that
// arrived unquoted is put together again.
std::string WholeCommandLine(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

class LogView : public QPlainTextEdit {
public:
    explicit LogView(const QString& path) : path_(path)
    {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setWindowTitle("Tarrowind - " + path);
        resize(900, 600);
        Reload();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { Reload(); });
        timer->start(ReloadIntervalMs);
    }

private:
    void Reload()
    {
        const QFileInfo info(path_);
        const qint64 size = info.exists() ? info.size() : -1;
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        if (loaded_ && size == size_ && modified == modified_)
            return;
        loaded_ = true;
        size_ = size;
        modified_ = modified;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            setPlainText("Cannot open " + path_);
            return;
        }
        QScrollBar* bar = verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        const int position = bar->value();
        // CR LF lines from the log; a lone LF is a line end as well.
        setPlainText(QString::fromLocal8Bit(file.readAll()).remove('\r'));
        bar->setValue(atEnd ? bar->maximum() : position);
    }

    QString path_;
    bool loaded_ = false;
    qint64 size_ = -1;
    QDateTime modified_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string path = platform::MapPath(WholeCommandLine(argc, argv));
    LogView view(QString::fromStdString(path));
    view.show();
    return app.exec();
}
