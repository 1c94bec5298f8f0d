// Window hardcopies: a window's pixels, frame and title bar included where a window manager
// draws them, saved as a Windows bitmap or a JPEG file through Qt's image writers. The result
// and any failure are logged and returned; two speaker clicks confirm the attempt either way.
#pragma once

#include <string>

class QImage;
class QWidget;

// The path with its file name's extension replaced: the file name is cut at its first '.', and
// a name without one (or starting with one) keeps the whole path; then ".bmp" or ".jpg". Folders
// are never cut, whatever dots they hold ('/' and '\' both end a folder).
std::string WindowImageFileName(const std::string& path, bool jpeg);

// Whether Qt's JPEG writer (the image-format plugin) is present in this process.
bool JpegWriterAvailable();

// Copies height x width pixels from the window's top-left corner into bitmap (the caller's
// capture buffer; where the client area stands for the window, cut to it) and saves them to
// WindowImageFileName(path, jpeg). True when the file was written.
bool SaveWindowImage(QWidget* window, QImage& bitmap, int height, int width, bool jpeg, const std::string& path);
