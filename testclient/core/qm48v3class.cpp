/*
 * Builds the request texts for one stream and parses reply blocks into counters and stored values.
 * Each request is a name from TcpCommandNames followed by the one-based stream number, then for a
 * setting the value separator and the value. A block is split at the item separator into entries;
 * ParseReplyItem classifies each as ACK, NAK or query answer, and StoreReplyValue keeps an
 * answer's value when it names this stream and lies in range. NAKs and invalid entries go through
 * the rate-limited reply log, which the owner flushes.
 */
#include "testclient/core/qm48v3class.h"

#include "common/core/formatting.h"
#include "receiver/remoteprotocol.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace remoteprotocol;

namespace {

// Request numbers are written whole. A fixed width would cut them (12345.67 MHz sent as 12345.6,
// index 123 as 12) and the server would apply a value nobody chose; it reads any width.
constexpr int WholeNumberWidth = 32;

std::string Number(int decimals, double value) { return FormatFixed(WholeNumberWidth, decimals, value); }

const std::string ItemSeparator(TcpItemSeparator);
const std::string ValueSeparator(TcpValueSeparator);

std::string Name(TcpCommand command) { return std::string(TcpCommandNames[command]); }

}  // namespace

qm48v3class::qm48v3class(int32_t streamIndex, PeerLogLimiter::Clock clock)
    : StreamIndex(streamIndex), replyLog_(PeerLogLimiter::Limits{}, std::move(clock))
{
}

// Streams are one-based on the wire: StreamIndex 0 is sent as 1.
std::string qm48v3class::StreamText() const { return Number(0, StreamIndex + 1); }

std::string qm48v3class::BuildStrengthQuery() const { return Name(TcpStrength) + StreamText(); }

// Frequency, time constant, IF bandwidth and AM low pass are asked for in that order, none with a
// value.
std::string qm48v3class::BuildQueryAll() const
{
    const std::string n = StreamText();
    return Name(TcpFreq) + n + ItemSeparator + Name(TcpTimeConstant) + n + ItemSeparator + Name(TcpIfBandwidth) + n +
           ItemSeparator + Name(TcpAmLowPass) + n;
}

std::string qm48v3class::BuildSetAll(int32_t ifBwIndex, int32_t amLpIndex, double freqMhz, int32_t tcIndex) const
{
    // Built from the four single setters, so each part is formatted exactly as when sent alone;
    // the wire order starts with the frequency, unlike the parameter order.
    return BuildSetFreq(freqMhz) + ItemSeparator + BuildSetIfBw(ifBwIndex) + ItemSeparator +
           BuildSetAmLpFilter(amLpIndex) + ItemSeparator + BuildSetTc(tcIndex);
}

std::string qm48v3class::BuildSetFreq(double freqMhz) const
{
    return Name(TcpFreq) + StreamText() + ValueSeparator + Number(2, freqMhz);
}

std::string qm48v3class::BuildSetIfBw(int32_t index) const
{
    return Name(TcpIfBandwidth) + StreamText() + ValueSeparator + Number(0, index);
}

std::string qm48v3class::BuildSetAmLpFilter(int32_t index) const
{
    return Name(TcpAmLowPass) + StreamText() + ValueSeparator + Number(0, index);
}

std::string qm48v3class::BuildSetTc(int32_t index) const
{
    return Name(TcpTimeConstant) + StreamText() + ValueSeparator + Number(0, index);
}

std::string qm48v3class::BuildWindowsCommand(bool restart) const
{
    return Name(TcpWindows) + StreamText() + ValueSeparator + Number(0, restart ? 1 : 0);
}

bool qm48v3class::ParseTcpReply(int32_t count, const char* bytes)
{
    // The count comes from the socket: never read before the block or past one block's size.
    if (bytes == nullptr || count <= 0)
        return false;
    // The text ends at the first NUL within min(count, TcpBlockBytes) bytes, or at that limit when
    // there is none, so a count larger than a block is cut to one block.
    const size_t limit = static_cast<size_t>(std::min(count, TcpBlockBytes));
    const void* zero = std::memchr(bytes, 0, limit);
    std::string text(bytes, zero != nullptr ? static_cast<const char*>(zero) - bytes : limit);

    bool sawNak = false;
    // At most MaxTcpItems entries are taken and any rest is dropped. An empty TextBefore result is
    // taken as no separator left, so the whole rest is the final entry: for X and Y joined by the
    // separator, the first pass takes X and erases X with the separator, the second takes Y and
    // empties the text.
    for (int32_t i = 0; i < MaxTcpItems && !text.empty(); ++i) {
        std::string entry = TextBefore(text, ItemSeparator);
        if (entry.empty()) {
            entry = text;
            text.clear();
        } else {
            text.erase(0, entry.size() + ItemSeparator.size());
        }
        if (entry.empty())
            break;
        if (!ParseReplyItem(entry))
            sawNak = true;
    }
    // One NAK makes the result true even when the block's other entries were valid.
    return sawNak;
}

void qm48v3class::LogReply(const char* text, const std::string& entry)
{
    // Keyed by the kind of line: a server that sends junk without pause cannot fill the disk.
    replyLog_.Log(text, text + CutNetworkText(entry, BackslashInLog::AsSent), ReplyLogCode);
}

void qm48v3class::CountInvalid(const char* text, const std::string& entry)
{
    LogReply(text, entry);
    ++InvalidCount;
}

bool qm48v3class::ParseReplyItem(const std::string& entry)
{
    // ParseTcpReply never passes an empty entry; a direct caller's empty entry counts as invalid,
    // not as a NAK.
    if (entry.empty()) {
        CountInvalid(MsgReplyTooShortForAck, entry);
        return true;
    }
    // Only the first character decides ACK or NAK; the rest of the entry is not looked at.
    if (entry[0] == TcpNak) {
        ++NakCount;
        LogReply(MsgReplyNak, entry);
        return false;
    }
    if (entry[0] == TcpAck) {
        ++AckCount;
        return true;
    }
    // Anything shorter than 6 characters that is neither ACK nor NAK is invalid.
    if (entry.size() < 6) {
        CountInvalid(MsgReplyTooShortForQuery, entry);
        return true;
    }
    int32_t digit = 0;
    // One character after the mnemonic is read as the stream number, so StreamIndex 0 accepts only
    // 1; answers for other streams, which the server sends to every client too, count as invalid.
    if (!TextToInt(entry.substr(TcpMnemonicLength, 1), digit)) {
        CountInvalid(MsgReplyInvalidCard, entry);
        return true;
    }
    if (digit != StreamIndex + 1) {
        CountInvalid(MsgReplyOtherStream, entry);
        return true;
    }
    if (!StoreReplyValue(entry))
        CountInvalid(MsgReplyUnknown, entry);
    return true;
}

bool qm48v3class::ParseReplyCommand(const std::string& entry, int32_t& command, double& value) const
{
    // Outputs start as TcpNone and -1 so a failed parse leaves known values; command is set once
    // the mnemonic matches, even when the value then proves missing.
    value = -1.0;
    command = TcpNone;
    const std::string mnemonic = entry.substr(0, TcpMnemonicLength);
    int32_t found = TcpNone;
    for (int32_t c = 0; c < TcpCommandCount; ++c) {
        if (mnemonic == TcpCommandNames[c]) {
            found = c;
            break;
        }
    }
    if (found == TcpNone)
        return false;
    command = found;
    // An entry without the value separator, or with nothing after it, is refused.
    if (entry.find(ValueSeparator) == std::string::npos)
        return false;
    const std::string valueText = TextAfter(entry, ValueSeparator);
    if (valueText.empty())
        return false;
    value = SafeStrToDouble(valueText);
    return true;
}

bool qm48v3class::StoreReplyValue(const std::string& entry)
{
    int32_t command = TcpNone;
    double value = 0.0;
    if (!ParseReplyCommand(entry, command, value))
        return false;
    // Index answers use the rounded value and are refused outside 0 to their maximum; frequency
    // and strength keep the value unrounded and unchecked.
    const int32_t n = RoundToInt(value);
    switch (command) {
    case TcpFreq:
        FreqMhz = value;
        return true;
    case TcpTimeConstant:
        if (n < 0 || n > TcpMaxTcIndex)
            return false;
        TcIndex = n;
        return true;
    case TcpIfBandwidth:
        if (n < 0 || n > TcpMaxIfBwIndex)
            return false;
        IfBwIndex = n;
        return true;
    case TcpAmLowPass:
        if (n < 0 || n > TcpMaxAmLoPassIndex)
            return false;
        AmLpFilterIndex = n;
        return true;
    case TcpStrength:
        StrengthDbm = value;
        return true;
    default:  // WIN answers are never asked for
        return false;
    }
}

void qm48v3class::ClearCounters()
{
    InvalidCount = 0;
    AckCount = 0;
    NakCount = 0;
}
