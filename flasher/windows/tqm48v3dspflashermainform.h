// The flasher's main window: the card rows with their DSP dates and boxes, the image file panel,
// the "Flash DSP" button with the progress bar, "System Needs Rebooted", and the System and
// About menus. What it shows and allows is DspFlasherModel's; the window binds its widgets,
// its timers and its posted messages to it.
#pragma once

#include <functional>

#include <QEvent>
#include <QMainWindow>

#include "flasher/core/dspflashermodel.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

inline constexpr QEvent::Type WM_FLASHER_START_AFTER_SHOW = static_cast<QEvent::Type>(20001);
inline constexpr QEvent::Type WM_FLASHER_WINDOWS_OFF = static_cast<QEvent::Type>(20003);

class TQm48V3DspFlasherMainForm final : public QMainWindow, private flasher::FlasherRunHost {
    Q_OBJECT
public:
    // places: where the card object finds the library (tests); empty: the program's places.
    explicit TQm48V3DspFlasherMainForm(const flasher::FlasherCardPlaces& places = {}, QWidget* parent = nullptr);
    ~TQm48V3DspFlasherMainForm() override;

    flasher::DspFlasherModel& Model() { return model_; }
    // A close asked for from outside (a termination signal) or by the window's close: at once,
    // or as soon as the handler that runs (a start-up stage in a box, a flash run) has returned;
    // a flash run finishes its card in progress, starts no other, and the window says so.
    void RequestClose();

    QWidget* PanelCards = nullptr;
    QLabel* LabelCardCount = nullptr;
    QLabel* LabelVer[flasher::FlasherRows] = {};
    QCheckBox* CheckBox[flasher::FlasherRows] = {};
    QWidget* PanelFile = nullptr;
    QLabel* LabelFile = nullptr;
    QWidget* PanelFlashDsp = nullptr;
    QPushButton* SpeedButtonFlashDsp = nullptr;
    QWidget* PanelProgress = nullptr;
    QLabel* LabelFlashing = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LabelRunNote = nullptr;
    QLabel* LabelNeedsReboot = nullptr;
    QMenu* MenuSystem = nullptr;
    QMenu* MenuFlashBoardIdLeds = nullptr;
    QAction* MenuRestartWindows = nullptr;
    QAction* MenuAbout = nullptr;
    QAction* SubMenuFlashLedStream[flasher::FlasherRows] = {};
    QTimer* Timer10 = nullptr;
    QTimer* ProgressTimer = nullptr;   // steps the bar on the GUI thread while it shows

public slots:
    void Timer10Timer();
    void PanelFileClick();
    void SpeedButtonFlashDspClick();
    void CheckBox1Click();
    void MenuRestartWindowsClick();
    void MenuAboutClick();
    void FlashLedCardClick(int card);
    void ProgressStep();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitProgram();
    void BuildLedMenu();
    void StartAfterShow();
    void RefreshDisplay();
    void CloseWhenFree();
    void OnWindowsOffMessage();
    // beforeLogEnds runs after the clean-up, while the log is still open.
    void ShutdownProgram(const std::function<void()>& beforeLogEnds = {});

    // FlasherRunHost.
    void ShowState() override;
    void SetBusyCursor(bool on) override;
    void ShowFlashFailed(const std::string& text) override;
    void TellEnding(const std::string& text) override;
    void Chime() override;

    flasher::DspFlasherModel model_;
    flasher::FlasherCardPlaces places_;
    bool initDone_ = false;
    bool logging_ = false;
    bool closePending_ = false;
};
