// The test client's main window: the controls, labels and counters over TClientMainModel,
// which decides everything; the form applies its texts and states.
#pragma once

#include "testclient/core/clientmainmodel.h"
#include "testclient/windows/tclienttcpform.h"

#include <QMainWindow>
#include <QTimer>

#include <string>

// Forward declarations are enough because the class holds only pointers to these widgets.
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TClientMainForm : public QMainWindow {
    Q_OBJECT
public:
    // configPath: the settings file, read now and written at close.
    explicit TClientMainForm(std::string configPath, QWidget* parent = nullptr);
    ~TClientMainForm() override;

    void RefreshClient();

    // Gives callers outside the form direct access to the model the form drives.
    TClientMainModel& Model() { return model_; }

    // The widgets are created in the constructor and owned by their Qt parents; they stay null
    // until then.
    QLabel* LabelRxMsgs = nullptr;
    QLabel* LabelSocketState = nullptr;
    QLabel* LabelProcessed = nullptr;
    QPushButton* ButtonConnectSocket = nullptr;
    QPushButton* ButtonDisconnectSocket = nullptr;
    QPushButton* ButtonStatusTimer = nullptr;
    QLabel* LabelInvalid = nullptr;
    QLabel* LabelAck = nullptr;
    QLabel* LabelNak = nullptr;
    QLabel* LabelStrength = nullptr;
    QLabel* LabelFreq = nullptr;
    QLabel* LabelIfBw = nullptr;
    QLabel* LabelAmLp = nullptr;
    QLabel* LabelTc = nullptr;
    QGroupBox* PanelCommand = nullptr;
    QLineEdit* EditFreq = nullptr;
    QComboBox* ComboIfBw = nullptr;
    QComboBox* ComboAmLp = nullptr;
    QComboBox* ComboTc = nullptr;
    QPushButton* ButtonRequestAll = nullptr;
    QPushButton* ButtonShutdownWindows = nullptr;
    QPushButton* ButtonRestartWindows = nullptr;
    // Started in the constructor at 100 ms and stopped both at close and in the destructor.
    QTimer StatusTimer;

public slots:
    void ButtonConnectSocketClick();
    void ButtonDisconnectSocketClick();
    void ButtonRequestAllClick();
    void EditFreqEnter();
    void ComboIfBwChange(int item);
    void ComboAmLpChange(int item);
    void ComboTcChange(int item);
    void ButtonShutdownWindowsClick();
    void ButtonRestartWindowsClick();
    void NetConfigClick();
    void StatusTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyCommandEnabled(bool enabled);

    // The settings file path, used to load at construction and to save at close and after an
    // accepted Net Config.
    std::string configPath_;
    // links_ and wait_ are declared before model_, so they are built before it and destroyed after
    // it.
    TcpFormFactory links_;
    LocalLoopWait wait_;
    TClientMainModel model_;
    // Starts true, so the constructor's ApplyCommandEnabled(false) is not skipped by the early
    // return.
    bool commandEnabled_ = true;
    // Set by the first completed close; it prevents a second save and the destructor's Disconnect.
    bool closed_ = false;
    // Set at the first non-spontaneous show, so the window is centred only once per run.
    bool placed_ = false;
};
