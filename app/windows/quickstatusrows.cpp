/*
 * Builds the texts of each quick-status row and shows them in a widget whose children sit at fixed
 * positions. A row widget asks its QuickStatusRowModel to refresh through a QuickStatusSource. The
 * model picks live or playback by PlaybackMode, reads the card record and the strength, and turns
 * them into a QuickStatusTexts that Show puts into the labels and the gauge.
 * CardClassQuickStatusSource reaches the card object through a pointer to a pointer at every call,
 * so a null object gives no record, no strength and a not-opened answer. The rows and the title
 * strip share column positions from QuickStatusColumns, so both line up in any font.
 */
#include "app/windows/quickstatusrows.h"

#include "app/core/progqm48class.h"
#include "app/core/programstate.h"
#include "app/core/serveroptionclass.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/gui/colorref.h"
#include "common/gui/gauge.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cmath>

// ---- source over the card access object -------------------------------------------------------

bool CardClassQuickStatusSource::GetStrength(int32_t card, int32_t radio, double& dbm)
{
    // A null card object (none made yet, or freed meanwhile) gives false, which leaves dbm
    // untouched for the caller.
    progqm48class* c = Card();
    if (c == nullptr)
        return false;
    // The card call needs a raw value as well, but it stops here; only dBm reaches the row.
    uint16_t raw = 0;
    return c->GetStrength(card, radio, raw, dbm);
}

const CardRecord* CardClassQuickStatusSource::Record(int32_t card)
{
    progqm48class* c = Card();
    // The index is bounded before it selects an element of Cards, so a row set up with a card
    // outside 0..MaxCards-1 gets null, as the interface promises.
    if (c == nullptr || card < 0 || card >= MaxCards)
        return nullptr;
    return &c->Cards[card];
}

void CardClassQuickStatusSource::CopyPlaybackValues(int32_t stream)
{
    // Without a card object nothing is copied, and Record then gives null as well.
    if (progqm48class* c = Card())
        c->CopyBackDerivedParameters(stream);
}

RadioAnswer CardClassQuickStatusSource::Answers(int32_t card, int32_t radio)
{
    progqm48class* c = Card();
    // With no card object the radio counts as never opened, so the row shows the not-opened words
    // rather than numbers.
    return c != nullptr ? c->RadioAnswers(card, radio) : RadioAnswer::NotOpened;
}

// ---- model ------------------------------------------------------------------------------------

std::string QuickStatusRowModel::StreamLabel() const { return FormatFixed(1, 0, Stream + 1); }

QuickStatusTexts QuickStatusRowModel::FromValues(const CardRecord* record, double dbm) const
{
    QuickStatusTexts t;
    t.StreamText = StreamLabel();
    // The gauge maps -100..0 dBm to 0..100, and trunc rounds toward zero. For -63.7 dBm, 100 + dBm
    // = 36.3 and trunc gives 36. For -100.4 dBm it gives -0.4, which truncates to 0.
    const double progress = std::trunc(100.0 + dbm);
    // A NaN or infinite reading gives 0. A finite one is clamped to ±1e6 first, so the cast to
    // int32_t cannot overflow.
    t.GaugeProgress = std::isfinite(progress) ? static_cast<int32_t>(std::clamp(progress, -1.0e6, 1.0e6)) : 0;
    t.StrengthText = FormatFixed(5, 1, dbm);
    // Strength and gauge are filled before this check. A row without a record, or with a radio
    // index outside 0..RadiosPerCard-1, still shows its number and reading; only the two setting
    // columns are marked invalid.
    if (record == nullptr || Radio < 0 || Radio >= RadiosPerCard) {
        t.FreqText = InvalidEnumText;
        t.IfBwText = InvalidEnumText;
        return t;
    }
    const RadioSetupRecord& setup = record->Setup[Radio];
    t.FreqText = FormatFixed(7, 2, setup.FreqMhz);
    // The selection may come from a setup file or the server: bounded before it indexes.
    const int32_t bw = setup.IfBwFilterSelected;
    // The table value is scaled by 0.001 before it is formatted: a table value of 36000 shows as
    // 36.00.
    t.IfBwText = bw >= 0 && bw < IfBwCount ? FormatFixed(7, 2, record->Capability[Radio].IfBwKhz[bw] * 0.001)
                                           : std::string(InvalidEnumText);
    return t;
}

QuickStatusTexts QuickStatusRowModel::WithoutReadings(const CardRecord* record, RadioAnswer answer) const
{
    QuickStatusTexts t = FromValues(record, -100.0);   // the gauge left empty behind the words
    // The -100 dBm that FromValues formatted would read as a real value, so the strength column
    // shows the no-value text instead.
    t.StrengthText = QuickStatusNoValueText;
    // Only NotOpened blanks the setting columns as well. Any other value that is not Answers keeps
    // frequency and filter and puts the no-answer words over the gauge.
    if (answer == RadioAnswer::NotOpened) {
        t.StateText = QuickStatusNotOpenedText;
        t.FreqText = QuickStatusNoValueText;
        t.IfBwText = QuickStatusNoValueText;
    } else {
        // The frequency and filter are what the radio was set to, not readings: they stay.
        t.StateText = QuickStatusNoAnswerText;
    }
    return t;
}

QuickStatusTexts QuickStatusRowModel::RefreshLive(QuickStatusSource& source) const
{
    // A radio without readings is not asked: its strength would be stale or none.
    if (const RadioAnswer answer = source.Answers(Card, Radio); answer != RadioAnswer::Answers)
        return WithoutReadings(source.Record(Card), answer);
    // The stored RssiDbm is only the fallback: GetStrength overwrites it on a successful card read
    // and leaves it on a failed one. With no record or a bad radio index the fallback is 0 dBm.
    const CardRecord* record = source.Record(Card);
    double dbm = record != nullptr && Radio >= 0 && Radio < RadiosPerCard ? record->Status[Radio].RssiDbm : 0.0;
    source.GetStrength(Card, Radio, dbm);
    // FromValues checks the record for null and the radio for range itself, so the same lookup is
    // simply repeated here.
    return FromValues(source.Record(Card), dbm);
}

bool QuickStatusRowModel::RefreshPlayback(QuickStatusSource& source, QuickStatusTexts& texts) const
{
    // False here makes the widget keep its old texts instead of touching card records during
    // shutdown.
    if (ProgramEnding.load())
        return false;
    // Copying first means the record read below already holds this stream's playback values.
    if (PlaybackMode.load())
        source.CopyPlaybackValues(Stream);
    const CardRecord* record = source.Record(Card);
    // No card read in playback: the record's stored RssiDbm is shown, or 0 dBm without a record or
    // a valid radio.
    const double dbm = record != nullptr && Radio >= 0 && Radio < RadiosPerCard ? record->Status[Radio].RssiDbm : 0.0;
    texts = FromValues(record, dbm);
    return true;
}

bool QuickStatusRowModel::Refresh(QuickStatusSource& source, QuickStatusTexts& texts) const
{
    // The live path always yields texts; only the playback path can answer false.
    if (PlaybackMode.load())
        return RefreshPlayback(source, texts);
    texts = RefreshLive(source);
    return true;
}

QuickStatusColors QuickStatusOptionColors()
{
    QuickStatusColors c;
    // Without an options object the struct's defaults stand: background 0, data 0x00FFFFFF and
    // gauge background 0.
    if (ServerOptions != nullptr) {
        const auto& colors = ServerOptions->srvoptinfo.OptionColors;
        c.Background = colors[optcolor::DeviceStatusBackgroundColor];
        c.Data = colors[optcolor::DeviceStatusDataColor];
        c.GaugeBackground = colors[optcolor::GaugeBackgroundColor];
    }
    return c;
}

// ---- columns ----------------------------------------------------------------------------------

namespace {

// The designed left edge and width of each column in pixels, in QuickStatusColumnIndex order; they
// act only as lower bounds.
constexpr QuickStatusColumn DesignedColumns[QuickStatusColumnCount] = {{2, 36}, {40, 48}, {92, 70}, {166, 64},
                                                                       {234, 56}};
constexpr int ColumnGap = 4;
constexpr int TitleMargin = 4;     // room beside a title's text inside its label
// The client width the designed columns were laid out for. The last column ends at 234 + 56 = 290,
// which leaves a 10-pixel margin.
constexpr int DesignedClientWidth = 300;

}  // namespace

std::array<QuickStatusColumn, QuickStatusColumnCount> QuickStatusColumns(const QFontMetrics& metrics)
{
    std::array<QuickStatusColumn, QuickStatusColumnCount> columns{};
    int next = 0;
    // Each column starts no earlier than its designed left edge and no earlier than ColumnGap
    // after the previous one ends. It is at least as wide as its title plus TitleMargin. For
    // example, if "Rssi" needs 60 pixels, column 1 spans 40..100 and the gauge column moves from
    // 92 to 104.
    for (int i = 0; i < QuickStatusColumnCount; ++i) {
        const int title = metrics.horizontalAdvance(QString::fromLatin1(QuickStatusColumnTitles[i])) + TitleMargin;
        columns[i].Left = std::max(DesignedColumns[i].Left, next);
        columns[i].Width = std::max(DesignedColumns[i].Width, title);
        next = columns[i].Left + columns[i].Width + ColumnGap;
    }
    return columns;
}

int QuickStatusColumnsWidth(const QFontMetrics& metrics)
{
    const QuickStatusColumn last = QuickStatusColumns(metrics)[ColIfBw];
    // The designed right-hand margin (300 - 290 = 10) is kept after the last column, and the
    // result never drops below 300.
    const int designedMargin = DesignedClientWidth - (DesignedColumns[ColIfBw].Left + DesignedColumns[ColIfBw].Width);
    return std::max(DesignedClientWidth, last.Left + last.Width + designedMargin);
}

// ---- widget -----------------------------------------------------------------------------------

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, const QuickStatusColumn& column)
{
    const int left = column.Left, width = column.Width;
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    // A fixed size: a label whose text changes on every tick then asks its row for no new
    // layout (each request would wake the event loop once more).
    label->move(left, 2);
    // The height leaves 2 pixels above and below inside the 19-pixel row.
    label->setFixedSize(width, QuickStatusRowHeight - 4);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

TQm48V3QuickStatusForm::TQm48V3QuickStatusForm(QWidget* owner, int left, int top, int32_t radio, int32_t card,
                                               int32_t stream, const std::string& fontName, QuickStatusSource* source)
    : QWidget(owner), model_(stream, card, radio), fontName_(fontName), source_(source)
{
    // The stream number makes each row's object name distinct.
    setObjectName(QStringLiteral("QuickStatusRow%1").arg(stream));
    setAutoFillBackground(true);
    setFixedHeight(QuickStatusRowHeight);
    // The owner's font is inherited: the same columns as the owner's title strip.
    const auto columns = QuickStatusColumns(fontMetrics());
    labelStream_ = MakeLabel(this, "LabelStream", "1", columns[ColStream]);
    // Placeholder texts until the first refresh; the strength one has the width of the widest
    // expected reading.
    labelStrength_ = MakeLabel(this, "LabelStrength", "-XXX.X", columns[ColStrength]);
    gauge_ = new ::Gauge(this);
    gauge_->setObjectName(QStringLiteral("GaugeStrength"));
    // The gauge fills its column, 3 pixels in from the row's top and bottom.
    gauge_->setGeometry(columns[ColGauge].Left, 3, columns[ColGauge].Width, QuickStatusRowHeight - 6);
    gauge_->SetMinValue(0);
    gauge_->SetMaxValue(100);
    gauge_->SetBackColor(0x00000000u);  // black
    gauge_->SetForeColor(0x0000FF00u);  // lime
    gauge_->SetShowText(false);
    // The state label shares the gauge's column and starts hidden; Show swaps the two when a
    // StateText arrives.
    labelState_ = MakeLabel(this, "LabelState", "", columns[ColGauge]);
    labelState_->setAlignment(Qt::AlignCenter);
    labelState_->hide();
    labelFreq_ = MakeLabel(this, "LabelFreq", "", columns[ColFreq]);
    labelFreq_->setToolTip(QStringLiteral("Freq (MHz)"));
    labelIfBw_ = MakeLabel(this, "LabelIfBw", "", columns[ColIfBw]);
    labelIfBw_->setToolTip(QStringLiteral("IF BW (kHz)"));
    move(left, top);
    // Only the stream number is set now; strength, frequency and filter wait for the first
    // RefreshQuickStatus.
    UpdateQuickStatusLabel();
    show();
}

void TQm48V3QuickStatusForm::UpdateQuickStatusLabel()
{
    labelStream_->setText(QString::fromStdString(model_.StreamLabel()));
}

void TQm48V3QuickStatusForm::RefreshQuickStatus()
{
    // A row made without a source never refreshes.
    if (source_ == nullptr)
        return;
    QuickStatusTexts texts;
    // A false answer (playback while the program ends) leaves the shown texts as they are.
    if (model_.Refresh(*source_, texts))
        Show(texts);
}

void TQm48V3QuickStatusForm::Show(const QuickStatusTexts& t)
{
    gauge_->SetProgress(t.GaugeProgress);
    const bool state = !t.StateText.empty();
    labelState_->setText(QString::fromStdString(t.StateText));
    // Only on a change: a show or hide asks the row for a new layout.
    if (labelState_->isHidden() == state) {
        labelState_->setVisible(state);
        gauge_->setVisible(!state);
    }
    labelStrength_->setText(QString::fromStdString(t.StrengthText));
    labelFreq_->setText(QString::fromStdString(t.FreqText));
    labelIfBw_->setText(QString::fromStdString(t.IfBwText));
}

void TQm48V3QuickStatusForm::ApplyQuickStatusColors(const QuickStatusColors& colors)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorRefToQColor(colors.Background));
    setPalette(p);
    // The gauge is left out of this loop: it gets its background through its own setter below and
    // keeps the foreground set at construction.
    for (QLabel* label : {labelStream_, labelStrength_, labelState_, labelFreq_, labelIfBw_}) {
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, ColorRefToQColor(colors.Data));
        label->setPalette(lp);
    }
    gauge_->SetBackColor(colors.GaugeBackground);
    update();
}
