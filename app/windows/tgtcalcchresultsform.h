// One channel's results in the G/T dialog: Y factor, the two averaged readings and G/T, as
// GTCalcSession::ResultsView gives them ("-------" while they are stale).
#pragma once

#include <QWidget>

class GTCalcSession;
class QLabel;

class TGTCalcChResultsForm final : public QWidget {
    Q_OBJECT
public:
    TGTCalcChResultsForm(QWidget* container, GTCalcSession& session, int channel);

    void FirstShow();
    void RefreshPanel();

    QLabel* LabelChannel = nullptr;
    QLabel* LabelYFactor = nullptr;
    QLabel* LabelColdSky = nullptr;
    QLabel* LabelHotSky = nullptr;
    QLabel* LabelGoverT = nullptr;

private:
    GTCalcSession& session_;
    int channel_;
    bool shown_ = false;
    bool refreshing_ = false;
};
