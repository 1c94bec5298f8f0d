// The G/T calculator dialog: solar flux readings, up to four channel panels, the reading
// buttons, the results and the file buttons. Everything it decides is GTCalcSession's; the
// dialog binds its controls to it, shows the prompts where the clicked field is, and runs the
// averaging dialog. The main window opens it through the functions at the end.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPoint>
#include <array>
#include <memory>

#include "app/core/gtcalcsession.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TGTCalcChPropertiesForm;
class TGTCalcChResultsForm;
class TGTCalcGetAvgDialogDlg;

QColor GTQColor(GTColor color);
// Gives a field at least the width its style needs for widest, the longest text it will show,
// so a later, longer value is not cut and the layout need not change with every value.
void MakeRoomFor(QPushButton* field, const QString& widest);

// A channel's place in the properties or the results area, captioned "No Receiver Ch N" until
// the channel's panel fills it and covers the caption.
class GTChannelContainer final : public QFrame {
public:
    GTChannelContainer(QWidget* parent, const QString& name, int channel);
    void Fill(QWidget* panel);

    QLabel* LabelCaption = nullptr;
};

class TGTCalcDialogDlg final : public QDialog, public GTCalcNotices, public GTReadingHost {
    Q_OBJECT
public:
    // Opening: the session takes the channel count, the working copy and the radios' settings.
    TGTCalcDialogDlg(QWidget* owner, GTCardAccess& cards, GTCalcInfo& program, GTCalcTiming timing = {});
    ~TGTCalcDialogDlg() override;

    // The modal run, then FinishGTCalc.
    void RunGTCalc();
    void TimerRefreshGTCalc();
    void RefreshGTCalc();
    void CancelBtnClick();

    GTCalcSession& Session() { return *session_; }
    // Where the next prompt opens: at the right edge of the field, 15 pixels above its bottom.
    void SetPromptPoint(QWidget* field) { promptPoint_ = PromptPointOf(field); }
    QPoint PromptPointOf(QWidget* field) const;

    // GTCalcNotices.
    bool Prompt(const std::string& caption, std::string& text, const std::string& prompt) override;
    // GTReadingHost.
    const GTCalcAverager* CollectReading(bool cold) override;
    bool Ending() const override;
    void ShowReading(bool cold, bool running) override;
    void ShowStartTest(bool down) override;
    void Refresh() override { RefreshGTCalc(); }

    QPushButton* ButtonSave = nullptr;
    QPushButton* ButtonReset = nullptr;
    QPushButton* ButtonHardcopy = nullptr;
    QPushButton* ButtonDefaults = nullptr;
    QGroupBox* GroupBoxChannelProperties = nullptr;
    QCheckBox* CheckBoxControlAll = nullptr;
    std::array<GTChannelContainer*, GTChannelCount> PanelProperties{};
    QGroupBox* GroupBoxSolar = nullptr;
    QLabel* LabelUpdatedAt = nullptr;
    std::array<QPushButton*, SolarFluxReadingCount> PanelSolarFreq{};
    std::array<QPushButton*, SolarFluxReadingCount> PanelSolarFlux{};
    QWidget* PanelStartTest = nullptr;
    QPushButton* SpeedButtonStartTest = nullptr;
    QWidget* PanelHotSky = nullptr;
    QPushButton* SpeedButtonHotSky = nullptr;
    QWidget* PanelColdSky = nullptr;
    QPushButton* SpeedButtonColdSky = nullptr;
    QWidget* PanelCalculate = nullptr;
    QPushButton* ButtonCalculate = nullptr;
    QGroupBox* GroupBoxResults = nullptr;
    std::array<GTChannelContainer*, GTChannelCount> PanelResults{};
    QPushButton* ButtonFinished = nullptr;
    QPushButton* ButtonCancel = nullptr;

    std::array<TGTCalcChResultsForm*, GTChannelCount> ResultsPanels{};
    std::array<TGTCalcChPropertiesForm*, GTChannelCount> PropertiesPanels{};
    TGTCalcGetAvgDialogDlg* LastAveragingDialog() const { return averaging_; }

public slots:
    // Esc: the "Cancel" button's in developer mode; elsewhere, where "Cancel" is hidden, it ends
    // the run as "Finished" does, so a dialog that holds the radios can always be left.
    void reject() override;
    void ButtonSaveClick();
    void ButtonResetClick();
    void ButtonHardcopyClick();
    void ButtonDefaultsClick();
    void CheckBoxControlAllClick();
    void SpeedButtonStartTestClick();
    void SpeedButtonHotSkyClick();
    void SpeedButtonColdSkyClick();
    void ButtonCalculateClick();
    void ButtonFinishedClick();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
private:
    void StartGTCalc();
    void FreePanels();

    GTCalcTiming timing_;
    std::unique_ptr<GTCalcSession> session_;
    TGTCalcGetAvgDialogDlg* averaging_ = nullptr;
    QPoint promptPoint_;
    bool refreshing_ = false;
};

// The open G/T dialog, or null.
extern TGTCalcDialogDlg* GTCalcDialog;

// The main window's hooks: the "G/T" item opens the dialog modally on the program's card
// access object and settings record, or brings an open one to the front.
bool GTCalcDialogOpen();
void GTCalcDialogToFront();
void RunGTCalcDialog(QWidget* owner);
// The full clean-up's step: nothing copied back, the modal run ended; the opener frees it.
void CancelGTCalcDialog();
void RefreshGTCalcDialog();
