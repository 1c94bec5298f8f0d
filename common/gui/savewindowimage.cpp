/*
 * Saves window hardcopies. SaveWindowImage derives the target file name and grabs the window's
 * pixels with GrabWindowPixels. It copies them into the caller's bitmap, sized to no more than
 * what the grab returned, and hands the bitmap to WriteImage. WriteImage and Fail log every
 * outcome. Two speaker clicks follow every call, whether it succeeded or failed.
 */
#include "common/gui/savewindowimage.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

namespace {

// The window's pixels. With a window-manager frame (X11) the screen's pixels under the frame
// geometry; without one (offscreen, a bare X server) the client area is the whole window, and
// the area asked for is cut to it, so the file never holds pixels that are not the window's.
QImage GrabWindowPixels(QWidget* window, int width, int height)
{
    // The frame geometry differs from the client geometry only when a window manager draws a
    // frame.
    const QRect frame = window->frameGeometry();
    QPixmap pixels;
    // The screen grab is taken only under X11 with a frame. Its coordinates are the frame's screen
    // position, so the title bar is included.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && frame != window->geometry()) {
        if (QScreen* screen = window->screen())
            pixels = screen->grabWindow(0, frame.x(), frame.y(), width, height);
    }
    // Also reached when X11 gives no screen or an empty grab; the requested area is cut to the
    // client size.
    if (pixels.isNull())
        pixels = window->grab(QRect(0, 0, std::min(width, window->width()), std::min(height, window->height())));
    QImage image = pixels.toImage();
    // Forcing a ratio of 1 makes the later drawImage copy pixel for pixel instead of scaling by
    // the screen's ratio.
    image.setDevicePixelRatio(1.0);
    return image;
}

// Always false, so a caller can return its result directly.
bool Fail(const std::string& file, const std::string& reason)
{
    LogError("HARDCOPY FAILED: " + file + " : " + reason, 0, false);
    return false;
}

bool WriteImage(const QImage& bitmap, bool jpeg, const std::string& file)
{
    // Checked first so the log names the missing plugin instead of a generic writer error.
    if (jpeg && !JpegWriterAvailable())
        return Fail(file, "no JPEG image writer (the Qt image format plugin is missing)");
    // The format is given explicitly, so the file's extension does not choose it.
    QImageWriter writer(QString::fromStdString(file), jpeg ? "jpeg" : "bmp");
    if (!writer.write(bitmap))
        return Fail(file, writer.errorString().toStdString());
    LogInfo("Hardcopy saved: " + file, 0, false);
    return true;
}

}  // namespace

std::string WindowImageFileName(const std::string& path, bool jpeg)
{
    const size_t folderEnd = path.find_last_of("/\\");
    const size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    // The search starts at the file name, so dots in folders are skipped. "a.d/x.tar.gz" becomes
    // "a.d/x.bmp", while ".hidden" (dot at nameStart) becomes ".hidden.bmp".
    const size_t dot = path.find('.', nameStart);
    std::string base = path;
    if (dot != std::string::npos && dot > nameStart)
        base = path.substr(0, dot);
    return base + (jpeg ? ".jpg" : ".bmp");
}

bool JpegWriterAvailable()
{
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    return formats.contains("jpeg") || formats.contains("jpg");
}

bool SaveWindowImage(QWidget* window, QImage& bitmap, int height, int width, bool jpeg, const std::string& path)
{
    const std::string file = WindowImageFileName(path, jpeg);
    bool ok = false;
    // A null window or an empty or negative area still falls through to the speaker clicks.
    if (window == nullptr || width <= 0 || height <= 0) {
        ok = Fail(file, "no window or an empty area");
    } else {
        const QImage pixels = GrabWindowPixels(window, width, height);
        // The grab can be smaller than asked: asking 800x600 of a 640x480 client area yields a
        // 640x480 bitmap.
        const QSize size = pixels.size().boundedTo(QSize(width, height));
        bitmap = QImage(size, QImage::Format_RGB32);
        // Starts black so any pixel the draw does not cover holds black rather than uninitialised
        // memory.
        bitmap.fill(Qt::black);
        {
            QPainter painter(&bitmap);
            painter.drawImage(QPoint(0, 0), pixels, QRect(QPoint(0, 0), size));
        }
        ok = WriteImage(bitmap, jpeg, file);
    }
    SpeakerClick();
    // The two clicks are kept 1 ms apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SpeakerClick();
    return ok;
}
