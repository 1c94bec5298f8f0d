/*
 * Builds the About dialog, fills it from MakeAboutBoxTexts and runs it modally; its button starts
 * the log viewer program. The viewer's process is held in the global TarrowindProcess record. The
 * button ends any earlier viewer before starting a new one, and ShowAbout ends it once the modal
 * run returns. The helpers turn the log's folder and base name into a path, then into one argument
 * quoted for SplitCommandLine.
 */
#include "common/gui/moxboraboutbox.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "common/core/fileutil.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"
#include "common/gui/nestedloop.h"

#ifndef QM48_VIEWER_DIR
// The folder searched for the viewer when it cannot be started by its plain name; the build may
// define it, otherwise it is the current folder.
#define QM48_VIEWER_DIR "."
#endif

// A zero handle means no viewer is running.
constinit processrecord TarrowindProcess{};

namespace {

constexpr const char* LogExtension = ".Log";   // as the log is written (MakeLogFileName)

constexpr const char* MakerCopyright = "Copyright (c) MoxBor Systems. All rights reserved.";
constexpr const char* MakerAddress = "1 Receiver Way, Suite 48";
constexpr const char* MakerPhone = "Tel. +1 555 0148";
constexpr const char* MakerWeb = "www.moxbor.example";

// Empty text is quoted as "" so it still counts as an argument; a blank, tab or quote would
// otherwise split or regroup it.
bool NeedsQuotes(const std::string& text)
{
    return text.empty() || text.find_first_of(" \t\"") != std::string::npos;
}

// The inverse of the Windows command-line split (SplitCommandLine): backslashes before a quote
// are doubled, a quote is escaped.
std::string QuoteArgument(const std::string& text)
{
    std::string quoted = "\"";
    size_t slashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            quoted.append(slashes * 2 + 1, '\\');
        } else {
            quoted.append(slashes, '\\');
        }
        slashes = 0;
        quoted += c;
    }
    quoted.append(slashes * 2, '\\');
    return quoted + "\"";
}

std::string JoinFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // Either slash counts as a separator, so no second one is added: "dev/" and "x" give "dev/x".
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

}  // namespace

AboutBoxTexts MakeAboutBoxTexts(const std::string& product, const std::string& version, const std::string& comment)
{
    AboutBoxTexts texts;
    texts.ProductName = product;
    texts.Version = "Version " + version;
    texts.Copyright = MakerCopyright;
    texts.Address = MakerAddress;
    texts.Phone = MakerPhone;
    texts.Web = MakerWeb;
    // Comments always carries its prefix; only CommentsVisible tells an empty comment apart.
    texts.CommentsVisible = !comment.empty();
    texts.Comments = "Comments : " + comment;
    return texts;
}

std::string AboutLogFileName(const std::string& logFolder, const std::string& logBaseName)
{
    // Prefers the running log's own file name when its base name matches, so the viewer opens the
    // file as it is written. Otherwise the path is built with a backslash and the .Log extension.
    if (ErrorLog != nullptr && !ErrorLog->FileName().empty() && GetFileBaseName(ErrorLog->FileName()) == logBaseName)
        return ErrorLog->FileName();
    return logFolder + "\\" + logBaseName + LogExtension;
}

std::string ViewerCommandLine(const std::string& logPath)
{
    return NeedsQuotes(logPath) ? QuoteArgument(logPath) : logPath;
}

std::string DefaultViewerFolder() { return QM48_VIEWER_DIR; }

bool StartLogViewer(const std::string& logFolder, const std::string& logBaseName, const std::string& developerFolder,
                    processrecord& record)
{
    // After this call the record holds zero, and it stays zero if neither start below succeeds,
    // since RunProgram leaves the record unchanged on failure.
    EndProgram(record);
    const std::string commandLine = ViewerCommandLine(AboutLogFileName(logFolder, logBaseName));
    // Tries the program by its plain name first, at idle priority. On failure it beeps, logs, and
    // tries again in the developer folder.
    if (RunProgram(TarrowindProgram, commandLine, true, record))
        return true;
    SpeakerAlarm();
    LogInfo(std::string("Could Not Find ") + TarrowindProgram + ".  Looking in Debug Directory.  BUILD ERROR FOR INSTALL.",
            1, false);
    const std::string debugPath = JoinFolder(developerFolder, TarrowindProgram);
    if (RunProgram(debugPath, commandLine, true, record))
        return true;
    SpeakerAlarm();
    LogInfo("Could Not Find Debug  " + debugPath + ".  Cannot View Log Files", 1, false);
    return false;
}

TMoxBorAboutBoxForm::TMoxBorAboutBoxForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      DeveloperFolder(DefaultViewerFolder())
{
    setObjectName("MoxBorAboutBoxForm");
    setWindowTitle("About");

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    auto label = [this](const char* name) {
        auto* l = new QLabel(Panel1);
        l->setObjectName(name);
        return l;
    };
    ProgramIcon = label("ProgramIcon");
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(IconSize, IconSize));
    ProgramIcon->setFixedSize(IconSize, IconSize);
    ProductName = label("ProductName");
    Version = label("Version");
    Copyright = label("Copyright");
    LabelAddress = label("LabelAddress");
    LabelPhone = label("LabelPhone");
    LabelWeb = label("LabelWeb");
    LabelComments = label("LabelComments");
    LabelComments->setWordWrap(true);
    LabelComments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelComments->setMinimumWidth(CommentsMinWidth);

    ButtonTarrowind = new QPushButton("View Logs", Panel1);
    ButtonTarrowind->setObjectName("ButtonTarrowind");
    ButtonTarrowind->setMinimumSize(80, 25);
    ButtonTarrowind->setAutoDefault(false);
    connect(ButtonTarrowind, &QPushButton::clicked, this, &TMoxBorAboutBoxForm::ButtonTarrowindClick);

    // Laid out rather than placed: the maker's texts and the program's are as long as they are,
    // and the box grows from its designed 298 x 213 to show each of them whole in the font in use.
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    grid->addWidget(ProgramIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(ProductName, 0, 1);
    grid->addWidget(Version, 1, 1);
    grid->setRowMinimumHeight(2, 4);   // a gap below the icon
    int row = 3;
    for (QLabel* maker : {Copyright, LabelAddress, LabelPhone, LabelWeb})
        grid->addWidget(maker, row++, 0, 1, 2);
    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(6);
    bottom->addWidget(LabelComments, 1);
    bottom->addWidget(ButtonTarrowind, 0, Qt::AlignBottom);
    grid->addLayout(bottom, row, 0, 1, 2);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    // ClientWidth less the box's 8-pixel left and right margins, so the panel keeps at least its
    // designed width.
    Panel1->setMinimumSize(ClientWidth - 16, PanelDesignHeight);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setMinimumSize(75, 25);
    // With View Logs not auto-default, Enter closes the box rather than starting the viewer.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(8, 8, 8, 10);
    box->setSpacing(9);
    box->addWidget(Panel1);
    box->addWidget(OKButton, 0, Qt::AlignHCenter);
    // The dialog takes exactly the layout's size and cannot be resized, so it follows the texts
    // each ShowAbout sets.
    box->setSizeConstraint(QLayout::SetFixedSize);
}

TMoxBorAboutBoxForm::~TMoxBorAboutBoxForm() = default;

void TMoxBorAboutBoxForm::ShowAbout(const std::string& product, const std::string& version, const std::string& comment,
                                    const std::string& logFolder, const std::string& logBaseName)
{
    LogFolder = logFolder;
    LogBaseName = logBaseName;
    const AboutBoxTexts texts = MakeAboutBoxTexts(product, version, comment);
    ProductName->setText(QString::fromStdString(texts.ProductName));
    Version->setText(QString::fromStdString(texts.Version));
    Copyright->setText(QString::fromStdString(texts.Copyright));
    LabelAddress->setText(QString::fromStdString(texts.Address));
    LabelPhone->setText(QString::fromStdString(texts.Phone));
    LabelWeb->setText(QString::fromStdString(texts.Web));
    LabelComments->setText(QString::fromStdString(texts.Comments));
    LabelComments->setVisible(texts.CommentsVisible);
    layout()->activate();   // the size for these texts, before the box is centred

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the whole frame, title bar included, on the primary screen's available area;
        // this is skipped when there is no screen.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    raise();
    ExecModal(*this);
    EndProgram(TarrowindProcess);   // a viewer started from the box ends with it
}

void TMoxBorAboutBoxForm::ButtonTarrowindClick()
{
    // A viewer from an earlier click is ended first, and the box is brought to the front before
    // the new program starts.
    EndProgram(TarrowindProcess);
    raise();
    activateWindow();
    StartLogViewer(LogFolder, LogBaseName, DeveloperFolder, TarrowindProcess);
}

void TMoxBorAboutBoxForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows the program asked for bring the box to the front; spontaneous shows from the
    // window system do not.
    if (!event->spontaneous())
        FormShow();
}

void TMoxBorAboutBoxForm::FormShow()
{
    raise();
    activateWindow();
}
