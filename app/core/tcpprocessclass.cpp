#include "app/core/tcpprocessclass.h"

#include "app/core/progqm48class.h"
#include "app/core/programglobals.h"
#include "app/core/qm48setupfiles.h"
#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "common/core/moxspeakerclass.h"

#include <cstring>

using namespace remoteprotocol;

namespace {

constexpr const char* TooShortText = "TCP Message Length too short : ";
constexpr const char* BadDigitText = "TCP Message Invalid Card Number : ";
constexpr const char* TooManyText = "TCP Message Not That Many Cards In The Machine : ";
constexpr const char* BadRequestText = "TCP Message INVALID Request : ";
constexpr const char* BadSettingText = "TCP Message INVALID Command Request For This Receiver : ";
constexpr const char* FreqRangeText = "TCP Freq Not In Valid Range";
constexpr const char* TcRangeText = "TCP TC Not In Valid Range";
constexpr const char* IfBwRangeText = "TCP Not a Valid IFBW Filter Selection";
constexpr const char* AmLpRangeText = "TCP AM Low Pass Filter Not In Valid Range";
constexpr const char* WindowsRangeText = "Windows Command for Shutdown/Restart Invlaid";
constexpr const char* CardRefusedText = "TCP Setting Not Taken By The Card : ";
constexpr const char* DownconverterRefusedText = "TCP Setting Not Taken, The Downconverter Did Not Answer : ";
constexpr const char* RadioNotAnsweringText = "TCP Setting Not Taken, The Radio Does Not Answer : ";
constexpr const char* RadioNotOpenedText = "TCP Setting Not Taken, The Radio Was Not Opened : ";
constexpr const char* LaterNotTakenText = "TCP Setting Not Tried, A Later One Of Its Kind Was Not Taken : ";
constexpr const char* GainPotStoppedText = "TCP AM Gain Pot Run Stopped, The Card Refused A Step : ";
constexpr const char* StrengthNotAnsweringText = "TCP Strength Not Read, The Radio Does Not Answer : ";
constexpr const char* StrengthNotOpenedText = "TCP Strength Not Read, The Radio Was Not Opened : ";

const char* RefusedText(TcpRefuser who)
{
    switch (who) {
    case TcpRefuser::Downconverter: return DownconverterRefusedText;
    case TcpRefuser::RadioNotAnswering: return RadioNotAnsweringText;
    case TcpRefuser::RadioNotOpened: return RadioNotOpenedText;
    case TcpRefuser::Card: break;
    }
    return CardRefusedText;
}

bool InTable(int32_t count) { return count >= 0 && count < MaxTcpItems; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(const std::string& text, size_t i)
{
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i;
}

// A setting's value: the number at the start of its text, read as the common number reader
// reads it (blanks skipped, the reading stops at the first character that cannot continue the
// number, so "5abc" is 5). That reader gives 0 for a text that holds no number and for one out
// of range; here those are false, since a 0 would set the radio to what nobody asked for.
bool ReadTcpValue(const std::string& text, double& value)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t whole = i;
    i = SkipDigits(text, i);
    bool any = i > whole;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = SkipDigits(text, i + 1);
        if (any || fraction > i + 1) {
            any = true;
            i = fraction;
        }
    }
    if (!any)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const size_t exponent = SkipDigits(text, j);
        if (exponent > j)
            i = exponent;
    }
    // The whole-text reader converts the number and refuses one beyond the double's range.
    return TextToDouble(text.substr(start, i - start), value);
}

}  // namespace

// ---- card access ------------------------------------------------------------------------------

int32_t ProgQm48TcpCardAccess::NumStreams() const { return card_.NumStreams; }
CardRecord& ProgQm48TcpCardAccess::Card(int32_t card) { return card_.Cards[card]; }

bool ProgQm48TcpCardAccess::IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz)
{
    return card_.IsFreqInRadioRange(card, radio, mhz);
}

bool ProgQm48TcpCardAccess::SetupQm48Freq(int32_t card, int32_t radio, double mhz)
{
    return card_.SetupQm48Freq(card, radio, mhz);
}

bool ProgQm48TcpCardAccess::SetupQm48Tc(int32_t card, int32_t radio, int32_t index)
{
    return card_.SetupQm48Tc(card, radio, index);
}

bool ProgQm48TcpCardAccess::SetupQm48Bw(int32_t card, int32_t radio, int32_t index)
{
    return card_.SetupQm48Bw(card, radio, index);
}

bool ProgQm48TcpCardAccess::SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index)
{
    return card_.SetupAmLoPassFilter(card, radio, index);
}

RadioAnswer ProgQm48TcpCardAccess::Answers(int32_t card, int32_t radio) { return card_.RadioAnswers(card, radio); }

TcpRefuser ProgQm48TcpCardAccess::WhoRefused(int32_t card, int32_t radio, int32_t command)
{
    switch (card_.RadioAnswers(card, radio)) {
    case RadioAnswer::NotOpened: return TcpRefuser::RadioNotOpened;
    case RadioAnswer::NotAnswering: return TcpRefuser::RadioNotAnswering;
    case RadioAnswer::Answers: break;
    }
    // A tuning behind a downconverter is its exchange as much as the card's: a link that does not
    // answer a ping now is what refused it.
    int32_t k = -1;
    if (command == TcpFreq && card_.RadioHasAnQm48C(card, radio, k) && !card_.HasGoodComQm48C(k))
        return TcpRefuser::Downconverter;
    return TcpRefuser::Card;
}

bool ProgQm48TcpCardAccess::BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta)
{
    return card_.BumpQm48AmGainPot(card, radio, delta);
}

// ---- processor --------------------------------------------------------------------------------

tcpprocessclass::tcpprocessclass(TcpCardAccess& card, SendFunction send, NoticeFunction notice,
                                 PeerLogLimiter* peerLog)
    : card_(card),
      send_(std::move(send)),
      notice_(std::move(notice)),
      ownPeerLog_(peerLog == nullptr ? std::make_unique<PeerLogLimiter>() : nullptr),
      peerLog_(peerLog != nullptr ? peerLog : ownPeerLog_.get())
{
}

tcpprocessclass::~tcpprocessclass()
{
    // A shared limiter is flushed by its owner.
    if (ownPeerLog_)
        ownPeerLog_->FlushAll();
}

void tcpprocessclass::FlushRefusalLog() { peerLog_->Flush(); }

bool tcpprocessclass::ProcessTcpMessage(int32_t count, const uint8_t* bytes, const std::string& peer)
{
    peer_ = peer;
    peerLog_->Flush();
    QueryCount = 0;
    SettingCount = 0;
    ItemCount = 0;
    freqNoticeDue_ = false;
    SplitTcpItems(count, bytes);
    const bool taken = ApplyTcpSettings();

    std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
    ReplyLength = 0;
    for (int32_t i = 0; i < ItemCount; ++i) {
        if (Items[i].Command == TcpNone)
            AppendTcpNak();
        else if (Items[i].IsQuery != 0)
            FormatTcpAnswer(i);
        else
            AppendTcpAck();
        if (i != ItemCount - 1)
            AppendByte(static_cast<uint8_t>(TcpItemSeparator[0]));
    }
    if (send_)
        send_(ReplyLength, ReplyBuffer);
    // After the reply: the notice never holds up the clients.
    if (freqNoticeDue_ && notice_)
        notice_(FreqNoticeText, FreqNoticeCaption);
    return taken;
}

void tcpprocessclass::SplitTcpItems(int32_t count, const uint8_t* bytes)
{
    if (bytes == nullptr || count <= 0)
        return;
    const auto* begin = reinterpret_cast<const char*>(bytes);
    const size_t limit = static_cast<size_t>(count < TcpBlockBytes ? count : TcpBlockBytes);
    const void* zero = std::memchr(begin, 0, limit);
    std::string rest(begin, zero != nullptr ? static_cast<const char*>(zero) - begin : limit);
    for (int32_t taken = 0; taken < MaxTcpItems && !rest.empty(); ++taken) {
        const size_t pos = rest.find(TcpItemSeparator);
        std::string item;
        if (pos == std::string::npos || pos == 0) {
            item.swap(rest);
        } else {
            item = rest.substr(0, pos);
            rest.erase(0, pos + 1);
        }
        ParseTcpItem(item);
    }
}

// Keyed by the peer and the kind of refusal, never by the item's text, so no request opens new
// keys: a flood of junk costs a few lines a minute, not the disk.
void tcpprocessclass::LogRefusal(const char* kind, const std::string& line, int32_t code)
{
    peerLog_->Log(peer_ + '\n' + kind, line, code);
}

void tcpprocessclass::Refuse(const char* text, const std::string& item)
{
    const std::string line = text + CutNetworkText(item);
    if (checkRefusal_ != nullptr) {
        // The check's own line and this one are one refusal: written or held together.
        peerLog_->LogPair(peer_ + '\n' + checkRefusal_, checkRefusal_, checkCode_, line, RefusedCode);
        checkRefusal_ = nullptr;
    } else {
        LogRefusal(text, line, RefusedCode);
    }
    MarkTcpItemInvalid(ItemCount);
    ++ItemCount;
}

void tcpprocessclass::ParseTcpItem(const std::string& item)
{
    // The tables bound themselves: an item beyond them is ignored, as the items after a
    // request's 64th are, whoever calls.
    if (!InTable(ItemCount))
        return;
    if (item.size() < 4)
        return Refuse(TooShortText, item);
    const char digit = item[3];
    if (digit < '0' || digit > '9')
        return Refuse(BadDigitText, item);
    const int32_t stream = digit - '0' - 1;
    if (stream >= card_.NumStreams() || stream >= MaxStreams)
        return Refuse(TooManyText, item);
    int32_t command = TcpNone;
    double value = -1.0;
    bool isQuery = true;
    if (!ParseTcpCommand(item, command, value, isQuery))
        return Refuse(BadRequestText, item);
    TcpItem entry{stream, command, value, 1, {1, 1, 1}};
    if (isQuery && command == TcpStrength && stream >= 0) {
        // The last reading of a radio that does not answer would pass for a live one.
        int32_t card = 0, radio = 0;
        StreamToCardRadio(stream, card, radio);
        switch (card_.Answers(card, radio)) {
        case RadioAnswer::NotAnswering: return Refuse(StrengthNotAnsweringText, item);
        case RadioAnswer::NotOpened: return Refuse(StrengthNotOpenedText, item);
        case RadioAnswer::Answers: break;
        }
    }
    if (isQuery) {
        ReadTcpQueryValue(stream, command, entry.Value);
        if (InTable(QueryCount))
            Queries[QueryCount++] = entry;
    } else {
        if (!ValidateTcpSetting(stream, command, value, item))
            return Refuse(BadSettingText, item);
        entry.IsQuery = 0;
        if (InTable(SettingCount))
            Settings[SettingCount++] = entry;
    }
    Items[ItemCount++] = entry;
}

bool tcpprocessclass::ParseTcpCommand(const std::string& item, int32_t& command, double& value, bool& isQuery)
{
    value = -1.0;
    command = TcpNone;
    const std::string_view mnemonic = std::string_view(item).substr(0, TcpMnemonicLength);
    for (int32_t c = 0; c < TcpCommandCount; ++c)
        if (mnemonic == TcpCommandNames[c]) {
            command = c;
            break;
        }
    if (command == TcpNone)
        return false;
    isQuery = item.find(TcpValueSeparator) == std::string::npos;
    if (isQuery)
        return true;
    if (command == TcpStrength)
        return false;
    const std::string text = TextAfter(item, std::string(TcpValueSeparator));
    if (text.empty())
        return false;
    double read = 0.0;
    if (!ReadTcpValue(text, read))
        return false;
    value = read;
    return true;
}

void tcpprocessclass::ReadTcpQueryValue(int32_t stream, int32_t command, double& value)
{
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    const CardRecord& record = card_.Card(card);
    const RadioSetupRecord& setup = record.Setup[radio];
    switch (command) {
    case TcpFreq: value = setup.FreqMhz; break;
    case TcpTimeConstant: value = setup.TcSelected; break;
    case TcpIfBandwidth: value = setup.IfBwFilterSelected; break;
    case TcpAmLowPass: value = setup.AmLoPassFilterSelected; break;
    case TcpStrength: value = record.Status[radio].RssiDbm; break;
    default: value = 0.0; break;
    }
}

bool tcpprocessclass::ValidateTcpSetting(int32_t stream, int32_t command, double value, const std::string& item)
{
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    const int32_t n = RoundToInt(value);
    const char* refusal = nullptr;
    switch (command) {
    case TcpFreq: {
        double copy = value;
        if (!card_.IsFreqInRadioRange(card, radio, copy))
            refusal = FreqRangeText;
        break;
    }
    case TcpTimeConstant:
        if (n < 0 || n > TcpMaxTcIndex)
            refusal = TcRangeText;
        break;
    case TcpIfBandwidth:
        if (n < 0 || n > TcpMaxIfBwIndex || !(card_.Card(card).Capability[radio].IfBwKhz[n] > 0.0))
            refusal = IfBwRangeText;
        break;
    case TcpAmLowPass:
        if (n < 0 || n > TcpMaxAmLoPassIndex)
            refusal = AmLpRangeText;
        break;
    case TcpWindows: {
        // Only a value text that is exactly a number 0 or 1: "abc" or "0.4" must not power off.
        double whole = -1.0;
        if (!TextToDouble(TextAfter(item, std::string(TcpValueSeparator)), whole) || (whole != 0.0 && whole != 1.0))
            refusal = WindowsRangeText;
        break;
    }
    default:
        refusal = BadRequestText;
        break;
    }
    if (refusal == nullptr)
        return true;
    // Logged with the refusal that follows (Refuse), as one pair.
    checkRefusal_ = refusal;
    checkCode_ = stream + 1;
    return false;
}

void tcpprocessclass::MarkTcpItemInvalid(int32_t index)
{
    if (index < 0 || index >= MaxTcpItems)
        return;
    Items[index] = TcpItem{-1, TcpNone, -1.0, 1, {0, 0, 0}};
}

bool tcpprocessclass::IsPendingSetting(int32_t index) const
{
    return InTable(index) && index < ItemCount && Items[index].IsQuery == 0 && Items[index].Valid[2] != 0;
}

// The accepted setting of the same kind for the same radio nearest to index, later (step +1)
// or earlier (step -1); -1 when there is none. The digits 0 and 1 address the same radio.
int32_t tcpprocessclass::NextOfKind(int32_t index, int32_t step) const
{
    int32_t card = 0, radio = 0;
    StreamToCardRadio(Items[index].StreamIndex, card, radio);
    for (int32_t i = index + step; i >= 0 && i < ItemCount; i += step) {
        if (!IsPendingSetting(i) || Items[i].Command != Items[index].Command)
            continue;
        int32_t otherCard = 0, otherRadio = 0;
        StreamToCardRadio(Items[i].StreamIndex, otherCard, otherRadio);
        if (otherCard == card && otherRadio == radio)
            return i;
    }
    return -1;
}

// A later setting of a kind overrides an earlier one of the same request, so only the last of
// each kind per radio goes to the card: behind a downconverter every tuning costs the card its
// own waits, and a request of 64 of them would hold the window for seconds. An overridden one
// answers ACK untried, since the radio ends at a later one anyway. When the last is refused
// before the card (a frequency in no band), the one before it is tried, and so on, so the radio
// ends as it would have after every setting in turn; when the card refused it, the earlier ones
// of its kind are not tried (NAK), as each would cost the same wait for the same answer. Every
// other kind, and every other radio, is tried for itself. Returns whether the card took any.
bool tcpprocessclass::ApplyTcpSettings()
{
    bool taken = false;
    for (int32_t i = 0; i < ItemCount; ++i) {
        if (!IsPendingSetting(i))
            continue;
        // A power-off request costs nothing and sets a flag of its own: each is taken.
        if (Items[i].Command != TcpWindows && NextOfKind(i, +1) >= 0) {
            // Its own value is still judged where that needs no card: a frequency in no band.
            double f = Items[i].Value;
            if (Items[i].Command == TcpFreq && FrequencyBand(f, Items[i].StreamIndex) < 0) {
                freqNoticeDue_ = true;
                MarkTcpItemInvalid(i);
            }
            continue;
        }
        bool cardAsked = false;
        for (int32_t j = i; j >= 0;) {
            const int32_t earlier = NextOfKind(j, -1);
            if (cardAsked) {
                LogSettingRefused(LaterNotTakenText, j, Items[j].Value);
            } else if (ApplyTcpSetting(j, cardAsked)) {
                taken = true;
                break;
            }
            MarkTcpItemInvalid(j);  // a setting the card did not take is not acknowledged
            j = earlier;
        }
    }
    return taken;
}

RadioSetupRecord& tcpprocessclass::Setup(int32_t stream)
{
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    return card_.Card(card).Setup[radio];
}

// One line per setting the card did not take: the stream digit as the client sent it, the
// setting and the value the card was (or would have been) given.
void tcpprocessclass::LogSettingRefused(const char* text, int32_t index, double value)
{
    const TcpItem& item = Items[index];
    const std::string shown = item.Command == TcpFreq ? FormatFixed(12, 2, value) : std::to_string(RoundToInt(value));
    LogInfo(std::string(text) + "stream " + std::to_string(item.StreamIndex + 1) + ", " +
                std::string(TcpCommandNames[item.Command]) + "=" + shown,
            RefusedCode, false);
}

// The card access wrappers own the record: each stores the value the card took and leaves the
// record as it was when the card refused it, so nothing here writes the record before a call.
bool tcpprocessclass::ApplyTcpSetting(int32_t index)
{
    bool cardAsked = false;
    return ApplyTcpSetting(index, cardAsked);
}

bool tcpprocessclass::ApplyTcpSetting(int32_t index, bool& cardAsked)
{
    cardAsked = false;
    if (!InTable(index))
        return false;
    const TcpItem& item = Items[index];
    if (item.Command == TcpWindows) {
        if (RoundToInt(item.Value) == 0)
            ShutdownWindowsRequested = true;
        else
            RestartWindowsRequested = true;
        return true;
    }
    double value = item.Value;
    // A frequency in no band is refused before the card, whatever the card did before.
    if (item.Command == TcpFreq && !SnapTcpFrequency(value, item.StreamIndex))
        return false;
    cardAsked = true;
    const int32_t n = RoundToInt(value);
    int32_t card = 0, radio = 0;
    StreamToCardRadio(item.StreamIndex, card, radio);
    bool ok = false;
    switch (item.Command) {
    case TcpFreq: ok = card_.SetupQm48Freq(card, radio, value); break;
    case TcpTimeConstant: ok = card_.SetupQm48Tc(card, radio, n); break;
    case TcpIfBandwidth: ok = ApplyTcpIfBw(n, item.StreamIndex); break;
    // The filter's own call: the whole-setup call would tune again, and its result is the
    // tuning's, so a refused tuning would hide a filter the card took.
    case TcpAmLowPass: ok = card_.SetupAmLoPassFilter(card, radio, n); break;
    default: return false;
    }
    if (!ok)
        LogSettingRefused(RefusedText(card_.WhoRefused(card, radio, item.Command)), index, value);
    return ok;
}

// The frequency taken to the grid, and the first RF band of the radio that holds it (-1: none).
int32_t tcpprocessclass::FrequencyBand(double& frequency, int32_t stream)
{
    frequency = SnapToFrequencyGrid(frequency);
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    const RadioCapabilityRecord& cap = card_.Card(card).Capability[radio];
    for (int32_t i = 0; i < RfBandCount; ++i)
        if (cap.RfBands[i].Low <= frequency && frequency <= cap.RfBands[i].High)
            return i;
    return -1;
}

// Only the value is taken to the grid: the tuning call stores the frequency and reads its band
// back when the card takes it, and a refused one leaves both as they were.
bool tcpprocessclass::SnapTcpFrequency(double& frequency, int32_t stream)
{
    double f = frequency;
    if (FrequencyBand(f, stream) < 0) {
        // The notice window plays the warning when it opens; a warble per request would hold
        // the window for each of a flood of them.
        freqNoticeDue_ = true;
        return false;
    }
    frequency = f;
    return true;
}

bool tcpprocessclass::ApplyTcpIfBw(int32_t n, int32_t stream)
{
    int32_t card = 0, radio = 0;
    StreamToCardRadio(stream, card, radio);
    // A filter the card did not take changes nothing, so the gain pot stays where it is.
    if (!card_.SetupQm48Bw(card, radio, n))
        return false;
    RadioSetupRecord& setup = Setup(stream);
    if (setup.ManGainControl) {
        // The AM gain pot is run to its end and back to its middle after a filter change. A step
        // the card refused ends the run (each further one would wait out a stuck BUSY again);
        // the filter was taken, and the record keeps the pot's old value, its place unknown.
        for (int32_t i = 0; i < GainPotUpSteps + GainPotDownSteps; ++i) {
            if (!card_.BumpQm48AmGainPot(card, radio, i < GainPotUpSteps ? +1 : -1)) {
                LogInfo(std::string(GainPotStoppedText) + "stream " + std::to_string(stream + 1) + ", IFB=" +
                            std::to_string(n),
                        RefusedCode, false);
                return true;
            }
            SpeakerClick();
        }
        setup.DigipotValue = GainPotDownSteps;
    }
    return true;
}

void tcpprocessclass::AppendByte(uint8_t b)
{
    if (ReplyLength < TcpBlockBytes)
        ReplyBuffer[ReplyLength++] = b;
}

void tcpprocessclass::FormatTcpAnswer(int32_t index)
{
    const TcpItem& item = Items[index];
    const TcpAnswerFormat format = TcpAnswerFormats[item.Command];
    const double value = format.decimals == 0 || item.Command == TcpWindows ? RoundToInt(item.Value) : item.Value;
    const std::string text = std::string(TcpCommandNames[item.Command]) + FormatFixed(1, 0, item.StreamIndex + 1) +
                             std::string(TcpValueSeparator) + FormatFixed(format.width, format.decimals, value);
    for (const char ch : text)
        AppendByte(static_cast<uint8_t>(ch));
}

void tcpprocessclass::AppendTcpAck() { AppendByte(static_cast<uint8_t>(TcpAck)); }
void tcpprocessclass::AppendTcpNak() { AppendByte(static_cast<uint8_t>(TcpNak)); }
