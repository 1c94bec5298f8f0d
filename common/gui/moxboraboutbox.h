// The About box: the program's name, version and a comment, the maker's texts, and "View Logs",
// which starts the log viewer on the program's log. A viewer started from the box is ended
// with the box.
#pragma once

#include <QDialog>
#include <string>

#include "common/core/processes.h"

class QFrame;
class QLabel;
class QPushButton;

// The viewer started from an About box; one per program, shared by all boxes.
extern processrecord TarrowindProcess;

inline constexpr const char* TarrowindProgram = "Tarrowind.exe";

struct AboutBoxTexts {
    std::string ProductName;
    std::string Version;
    std::string Copyright;
    std::string Address;
    std::string Phone;
    std::string Web;
    std::string Comments;
    bool CommentsVisible;
};
AboutBoxTexts MakeAboutBoxTexts(const std::string& product, const std::string& version, const std::string& comment);

// The log the viewer is started on: the running log's own file when its name is the base name
// (it may lie elsewhere than the caller thinks, after a fallback), else folder + "\" + base name
// + ".Log", the extension the log is written with (names are case-sensitive here).
std::string AboutLogFileName(const std::string& logFolder, const std::string& logBaseName);
// The path as the viewer's whole command line; quoted when it holds a blank, so the viewer
// still gets it as one argument.
std::string ViewerCommandLine(const std::string& logPath);

// The click's start of the viewer: ends a viewer still running in record, starts "Tarrowind.exe"
// through the current directory at idle priority, and when that fails, with the error sound
// and a log line, from developerFolder; when that fails too, the error sound and a second log
// line. True when a viewer was started.
bool StartLogViewer(const std::string& logFolder, const std::string& logBaseName, const std::string& developerFolder,
                    processrecord& record);

// The fixed developer folder of the viewer's second attempt (a build setting).
std::string DefaultViewerFolder();

class TMoxBorAboutBoxForm : public QDialog {
    Q_OBJECT
public:
    // The designed size is the least the box takes (its 213 px height is the panel's 161 with
    // the margins and the OK row); longer texts widen it.
    static constexpr int ClientWidth = 298;
    static constexpr int PanelDesignHeight = 161;
    static constexpr int IconSize = 32;
    static constexpr int CommentsMinWidth = 180;

    explicit TMoxBorAboutBoxForm(QWidget* owner = nullptr);
    ~TMoxBorAboutBoxForm() override;

    // Modal; ends a viewer started from the box when it closes.
    void ShowAbout(const std::string& product, const std::string& version, const std::string& comment,
                   const std::string& logFolder, const std::string& logBaseName);

    std::string LogFolder;
    std::string LogBaseName;
    std::string DeveloperFolder;   // DefaultViewerFolder(); tests point it elsewhere

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* LabelAddress;
    QLabel* LabelPhone;
    QLabel* LabelWeb;
    QLabel* LabelComments;
    QPushButton* ButtonTarrowind;
    QPushButton* OKButton;

public slots:
    void ButtonTarrowindClick();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
};
