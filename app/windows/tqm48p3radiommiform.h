// The operator's control panel for one radio (one stream): a tool window with its setup, its
// polled status, the strength gauge and the RSSI strip chart, changed through the pop-up menus,
// the AM gain scroll bar, the "Invert AM Output" check box and the AGC toggle pair. Every text,
// colour, visibility and check mark comes from RadioPanelPresenter; the form applies it.
#pragma once

#include "app/core/radioentry.h"
#include "app/core/radiopanelpresenter.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollBar;
class Gauge;
class PanelLamp;
class RadioEntryQtHost;
class TQm48P3StripForm;

class TQm48P3RadioMMIForm : public QWidget {
    Q_OBJECT
public:
    // parentPanel: the widget the panel fills, or null for a tool window of its own (as the main
    // window makes them). card: the card access behind the panel, kept by the caller.
    // entryCard: the card access of the prompted entries and setup files (RadioEntry); without
    // it those entries only log that they are not available.
    TQm48P3RadioMMIForm(QWidget* parentPanel, int32_t radio, int32_t card, int32_t stream, RadioPanelCard& cardAccess,
                        RadioEntryCard* entryCard = nullptr);
    ~TQm48P3RadioMMIForm() override;

    void BuildRadioPanelMenus();
    // tick: the main window's working tick (the downconverter status is read on its slow cadence).
    void RefreshRadioPanel(bool tick = false);
    void RefreshRadioPanelAm();
    void RefreshRadioPanelStrength();
    void ApplyRadioPanelColors();
    void UpdateRadioPanelCaption();
    void MarkRadioSetupEdited();
    // The three refreshes of a working tick, in their order.
    void RefreshRadioPanelLive();

    RadioPanelPresenter& Presenter() { return presenter_; }
    const RadioPanelMenus& Menus() const { return menus_; }
    TQm48P3StripForm* StripForm = nullptr;
    QWidget* ParentPanel = nullptr;

    // Areas, top to bottom.
    QFrame* PanelSignal = nullptr;
    QFrame* PanelStrength = nullptr;
    QFrame* PanelStrip = nullptr;
    QFrame* PanelAm = nullptr;
    QFrame* PanelMain = nullptr;
    QFrame* PanelAgc = nullptr;
    QFrame* PanelInversion = nullptr;

    // Value labels; each sits beside a title label that names the value.
    QLabel* LabelBitRate = nullptr;
    QLabel* LabelPcmCode = nullptr;
    QLabel* LabelModulation = nullptr;
    QLabel* LabelViterbiRate = nullptr;
    QLabel* LabelRatioConstant = nullptr;
    QLabel* LabelCifModeTitle = nullptr;
    QLabel* LabelCifMode = nullptr;
    QLabel* LabelQm48cModeTitle = nullptr;
    QLabel* LabelQm48cMode = nullptr;
    PanelLamp* LampQm48cLock = nullptr;
    QLabel* LabelQm48cLockTitle = nullptr;
    QLabel* LabelStrength = nullptr;
    Gauge* GaugeStrength = nullptr;
    QWidget* ShapeHotRssi = nullptr;
    QLabel* LabelDeltaRssi = nullptr;
    PanelLamp* LampLo1Lock = nullptr;
    PanelLamp* LampLo2Lock = nullptr;
    PanelLamp* LampRefPllLock = nullptr;
    QLabel* LabelRefPllTitle = nullptr;
    QLabel* LabelReference = nullptr;
    QLabel* LabelAmIndex = nullptr;
    QLabel* LabelAmFreq = nullptr;
    QLabel* LabelAmLevel = nullptr;
    QScrollBar* ScrollBarAmGain = nullptr;
    QLabel* LabelAmLpFilter = nullptr;
    QCheckBox* CheckBoxAmOutInverted = nullptr;
    QLabel* LabelFreqTitle = nullptr;
    QLabel* LabelFreq = nullptr;
    QLabel* LabelIfBw = nullptr;
    std::array<PanelLamp*, RfBandCount> LampInversion{};
    std::array<QWidget*, RfBandCount> InversionRows{};
    QLabel* LabelAgcTime = nullptr;
    QLabel* LabelOutputSelect = nullptr;
    QLabel* LabelDagcProfile = nullptr;
    QLabel* LabelAgcSlope = nullptr;
    QPushButton* SpeedButtonAgcFreeze = nullptr;
    QPushButton* SpeedButtonAgcZero = nullptr;

    // Menus.
    QMenuBar* MainMenu = nullptr;
    QMenu* MenuFile = nullptr;
    QAction* MenuSave = nullptr;
    QAction* MenuSaveAs = nullptr;
    QAction* MenuRecall = nullptr;
    QMenu* PopupMenuGeneral = nullptr;
    QMenu* PopupMenuAgc = nullptr;
    QMenu* PopupMenuSignal = nullptr;
    QAction* MenuCardRadioNumber = nullptr;
    QAction* MenuFrequency = nullptr;
    QMenu* MenuIfBw = nullptr;
    QMenu* MenuAmLpFilter = nullptr;
    std::array<QMenu*, AmLpGroupCount> MenuAmLpGroups{};
    QMenu* MenuOutputGain = nullptr;
    QAction* MenuOutputGainAuto = nullptr;
    QAction* MenuOutputGainManual = nullptr;
    QAction* MenuViewAMData = nullptr;
    QAction* MenuDeltaRSSIMode = nullptr;
    QAction* MenuSetHotRSSI = nullptr;
    QMenu* MenuReference = nullptr;
    QAction* MenuRefInternal = nullptr;
    QAction* MenuRefExternal = nullptr;
    QMenu* MenuExtRefFreq = nullptr;
    std::array<QAction*, 4> MenuExtRef{};
    QMenu* MenuConfigSwitch = nullptr;
    std::array<QAction*, 4> MenuSwitch{};
    QMenu* MenuAgcTc = nullptr;
    QMenu* MenuCustomTc = nullptr;
    std::array<QAction*, 3> MenuCustomTcItems{};
    QMenu* MenuAgcSlopeRange = nullptr;
    QMenu* MenuPositiveSlopes = nullptr;
    QMenu* MenuNegativeSlopes = nullptr;
    QAction* MenuAgcSlopeUserDefined = nullptr;
    QMenu* MenuPriIfOutput = nullptr;
    QAction* xMenuAgcModeLimited = nullptr;
    QAction* xMenuAgcModeDigital = nullptr;
    QMenu* MenuDagcProfile = nullptr;
    QAction* xMenuDAgcModeHardwareLimited = nullptr;
    QAction* xMenuDAgcModeProfileA = nullptr;
    QAction* MenuBitRate = nullptr;
    QMenu* MenuPcmCode = nullptr;
    QAction* MenuIsNRZPCMCode = nullptr;
    QAction* MenuNotNRZPCMCode = nullptr;
    QMenu* MenuModulationType = nullptr;
    QMenu* MenuViterbiRate = nullptr;
    std::array<QAction*, ViterbiRateCount> MenuViterbi{};
    QAction* MenuBwRatioConstant = nullptr;
    QMenu* MenuCifTuningMode = nullptr;
    QAction* TranslatedCBandTuningMode1 = nullptr;
    QAction* DirectCIFTuning1 = nullptr;
    QAction* MenuAutoInvertSpectrallyInvertedRF = nullptr;

    // The run-time items of each list, in list order.
    std::vector<QAction*> ModulationItems, IfBwItems, AgcTcItems, PositiveSlopeItems, NegativeSlopeItems;
    std::array<std::vector<QAction*>, AmLpGroupCount> AmLpItems;

public slots:
    void FormShow();
    void FormDeactivate();
    void ScrollBarAmGainChange(int position);
    void CheckBoxAmOutInvertedClick();
    void MenuViewAMDataClick();
    void MenuDeltaRSSIModeClick();
    void MenuSetHotRSSIClick();
    void MenuRefInternalClick();
    void MenuRefExternalClick();
    void MenuExtRef5MHzClick();
    void MenuExtRef10MHzClick();
    void MenuExtRef20MHzClick();
    void MenuExtRef25MHzClick();
    void xMenuAgcModeLimitedClick();
    void xMenuAgcModeDigitalClick();
    void xMenuDAgcModeHardwareLimitedClick();
    void xMenuDAgcModeProfileAClick();
    void SpeedButtonAgcFreezeClick();
    void SpeedButtonAgcZeroClick();
    void MenuOutputGainAutoClick();
    void MenuOutputGainManualClick();
    void IfBwItemClick();
    void AgcTcItemClick();
    void AgcSlopeItemClick();
    void AmLpItemClick();
    // Entries that prompt or recompute the setup, and the setup files.
    void LabelFreqDblClick();
    void MenuBitRateClick();
    void MenuBwRatioConstantClick();
    void MenuIsNRZPCMCodeClick();
    void MenuNotNRZPCMCodeClick();
    void ModulationItemClick();
    void MenuViterbiRateNoneClick();
    void MenuViterbiRateThirdClick();
    void MenuViterbiRateHalfClick();
    void MenuViterbiRate3QuarterClick();
    void TranslatedCBandTuningMode1Click();
    void DirectCIFTuning1Click();
    void MenuAutoInvertSpectrallyInvertedRFClick();
    void MenuCustomTc1Click();
    void MenuAgcSlopeUserDefinedClick();
    void MenuSaveClick();
    void MenuSaveAsClick();
    void MenuRecallClick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void BuildAreas();
    QLabel* AddTitle(QGridLayout* grid, QWidget* area, const char* text, int row, int col = 0);
    QFrame* BuildSignalArea();
    QFrame* BuildStrengthArea();
    QFrame* BuildStripArea();
    QFrame* BuildAmArea();
    QFrame* BuildMainArea();
    QFrame* BuildInversionRows();
    QFrame* BuildAgcArea();
    void BuildFixedMenus();
    void BuildFileMenu();
    void BuildGeneralMenu();
    void BuildAgcMenu();
    void BuildSignalMenu();
    void ApplyView(const RadioPanelView& v);
    // amIndexText: the AM index as the AM refresh of the same tick shows it, or null.
    void RefreshRadioPanel(bool tick, const std::string* amIndexText);
    void ApplyAm(const RadioPanelAmView& v);
    void AfterHandler();   // the handlers' tail: refresh, caption
    void EntryNotWired(const char* handler);
    // Runs an entry of RadioEntry with the nested-loop depth raised, since it may run a prompt, a
    // box or a dialog: a shut-down meanwhile waits until it has returned.
    void RunEntry(const char* handler, const std::function<void(RadioEntry&)>& run);
    // The tag of the run-time item whose click runs now (-1 for any other sender).
    int ClickedTag() const;
    QLabel* ValueLabel(QWidget* area, const char* name);
    QLabel* TickLabel(QWidget* area, const char* name, const char* widest);

    RadioPanelPresenter presenter_;
    RadioPanelMenus menus_;
    std::vector<QLabel*> valueLabels_;
    std::vector<QLabel*> titleLabels_;
    std::vector<QFrame*> areas_;
    QObject* clickedItem_ = nullptr;
    std::unique_ptr<RadioEntryQtHost> entryHost_;
    std::unique_ptr<RadioEntry> entry_;
};
