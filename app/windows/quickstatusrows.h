// One quick-status row per stream under the main window's column titles: stream number,
// strength as a number and a gauge, tuning frequency and IF bandwidth. Live, the strength is
// read from the card at every refresh; in playback the server's values for the stream are
// copied back into the card records first and shown from there.
#pragma once

#include "cardaccess/cardscan.h"
#include "receiver/receiverrecords.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class Gauge;
class progqm48class;

inline constexpr int QuickStatusRowHeight = 19;

// The five columns the header strip and the rows share: stream, strength, gauge (titled "PD"),
// frequency, IF bandwidth. The designed widths are a minimum: a column grows to hold its
// title in the window's font and the later ones move right, so no title is cut and the rows
// stay under their titles whatever font the desktop substitutes.
struct QuickStatusColumn {
    int Left = 0;
    int Width = 0;
};
enum QuickStatusColumnIndex { ColStream, ColStrength, ColGauge, ColFreq, ColIfBw, QuickStatusColumnCount };
inline constexpr const char* QuickStatusColumnTitles[QuickStatusColumnCount] = {"Stream", "Rssi", "PD", "Freq",
                                                                                 "IF BW"};
class QFontMetrics;
std::array<QuickStatusColumn, QuickStatusColumnCount> QuickStatusColumns(const QFontMetrics& metrics);
// The width the window's client area needs for the columns.
int QuickStatusColumnsWidth(const QFontMetrics& metrics);

// Where a row takes its values (the card access object in the program).
class QuickStatusSource {
public:
    virtual ~QuickStatusSource() = default;
    // A read of the card, not the polled value; false leaves dbm as it was.
    virtual bool GetStrength(int32_t card, int32_t radio, double& dbm) = 0;
    virtual const CardRecord* Record(int32_t card) = 0;  // null outside the records
    virtual void CopyPlaybackValues(int32_t stream) = 0;
    virtual RadioAnswer Answers(int32_t card, int32_t radio)
    {
        (void)card;
        (void)radio;
        return RadioAnswer::Answers;
    }
};

class CardClassQuickStatusSource : public QuickStatusSource {
public:
    // Read through the pointer at every call: the card access object may be freed and made anew.
    explicit CardClassQuickStatusSource(progqm48class* const* cardClass) : cardClass_(cardClass) {}
    bool GetStrength(int32_t card, int32_t radio, double& dbm) override;
    const CardRecord* Record(int32_t card) override;
    void CopyPlaybackValues(int32_t stream) override;
    RadioAnswer Answers(int32_t card, int32_t radio) override;

private:
    progqm48class* Card() const { return cardClass_ != nullptr ? *cardClass_ : nullptr; }
    progqm48class* const* cardClass_;
};

// A live row of a radio without readings shows no number that could pass for one: its strength
// and gauge give way to these words (and an unopened radio has no setting to show either).
inline constexpr const char* QuickStatusNoValueText = "---";
inline constexpr const char* QuickStatusNotOpenedText = "not opened";
inline constexpr const char* QuickStatusNoAnswerText = "no answer";

struct QuickStatusTexts {
    std::string StreamText;
    int32_t GaugeProgress = 0;  // 100 + dBm toward zero; the gauge holds it within 0..100
    std::string StrengthText;
    std::string FreqText;
    std::string IfBwText;
    std::string StateText;      // in the gauge's place; empty: the gauge shows
};

class QuickStatusRowModel {
public:
    QuickStatusRowModel(int32_t stream, int32_t card, int32_t radio) : Stream(stream), Card(card), Radio(radio) {}

    std::string StreamLabel() const;
    QuickStatusTexts RefreshLive(QuickStatusSource& source) const;
    // Nothing (false) while the program is ending.
    bool RefreshPlayback(QuickStatusSource& source, QuickStatusTexts& texts) const;
    // Playback or live by PlaybackMode; false when nothing was refreshed.
    bool Refresh(QuickStatusSource& source, QuickStatusTexts& texts) const;

    const int32_t Stream;
    const int32_t Card;
    const int32_t Radio;

private:
    QuickStatusTexts FromValues(const CardRecord* record, double dbm) const;
    QuickStatusTexts WithoutReadings(const CardRecord* record, RadioAnswer answer) const;
};

struct QuickStatusColors {
    uint32_t Background = 0;
    uint32_t Data = 0x00FFFFFFu;
    uint32_t GaugeBackground = 0;
};
// The row colours of the server options ("DeviceStatus BackgroundColor", "DeviceStatus
// DataColor", "GaugeBackgroundColor"); defaults without an options object.
QuickStatusColors QuickStatusOptionColors();

class TQm48V3QuickStatusForm : public QWidget {
    Q_OBJECT
public:
    TQm48V3QuickStatusForm(QWidget* owner, int left, int top, int32_t radio, int32_t card, int32_t stream,
                           const std::string& fontName, QuickStatusSource* source);

    void UpdateQuickStatusLabel();
    void RefreshQuickStatus();
    void ApplyQuickStatusColors(const QuickStatusColors& colors);

    const QuickStatusRowModel& Model() const { return model_; }
    QLabel* StreamLabel() const { return labelStream_; }
    QLabel* StrengthLabel() const { return labelStrength_; }
    QLabel* FreqLabel() const { return labelFreq_; }
    QLabel* IfBwLabel() const { return labelIfBw_; }
    ::Gauge* StrengthGauge() const { return gauge_; }
    QLabel* StateLabel() const { return labelState_; }

private:
    void Show(const QuickStatusTexts& texts);

    QuickStatusRowModel model_;
    std::string fontName_;  // handed in by the main window; kept, not used
    QuickStatusSource* source_;
    QLabel* labelStream_;
    QLabel* labelStrength_;
    ::Gauge* gauge_;
    QLabel* labelState_;
    QLabel* labelFreq_;
    QLabel* labelIfBw_;
};
