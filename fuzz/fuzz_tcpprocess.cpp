// Remote-control request processing on arbitrary bytes, as a peer might send them. Asserted:
// one reply entry per taken item, in item order, each ACK, NAK or a well-formed answer; the card
// calls only with a card and radio of a served stream and values inside the checked ranges,
// each kind of setting at most once per radio; the power-off flags only from a WIN setting of
// exactly 0 or 1; an accepted setting's value is the number its text starts with, as the common
// number reader reads it, never a 0 made up for a text without one.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/programglobals.h"
#include "app/core/tcpprocessclass.h"
#include "common/core/formatting.h"
#include "fuzzsupport.h"

namespace {

using fuzzsupport::QuietToneSink;

class CheckingCardAccess : public TcpCardAccess {
public:
    explicit CheckingCardAccess(int32_t streams) : streams_(streams)
    {
        for (int32_t c = 0; c < MaxCards; ++c) {
            InitCardRecord(cards_[c], c, 0);
            for (int32_t r = 0; r < RadiosPerCard; ++r) {
                RadioCapabilityRecord& cap = cards_[c].Capability[r];
                cap.MinFreqMhz = 2200.0;
                cap.MaxFreqMhz = 2400.0;
                for (auto& band : cap.RfBands)
                    band = RfBandRecord{0.0, 0.0};
                cap.RfBands[0] = RfBandRecord{2300.0, 2200.0};
                cap.RfBands[1] = RfBandRecord{2400.0, 2310.0};
                for (int32_t i = 0; i < IfBwCount; ++i)
                    cap.IfBwKhz[i] = i == 5 ? 0.0 : 100.0 * (i + 1);
                cards_[c].Setup[r].FreqMhz = 2250.5;
                cards_[c].Setup[r].ManGainControl = (c + r) % 2 == 1;
            }
        }
    }
    int32_t NumStreams() const override { return streams_; }
    CardRecord& Card(int32_t card) override
    {
        CHECK(card >= 0 && card < MaxCards);
        return cards_[card];
    }
    bool IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz) override
    {
        CheckRadio(card, radio);
        const RadioCapabilityRecord& cap = cards_[card].Capability[radio];
        return cap.MinFreqMhz <= mhz && mhz <= cap.MaxFreqMhz;
    }
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override
    {
        CheckOnce(0, card, radio);
        const RadioCapabilityRecord& cap = cards_[card].Capability[radio];
        CHECK((cap.RfBands[0].Low <= mhz && mhz <= cap.RfBands[0].High) ||
              (cap.RfBands[1].Low <= mhz && mhz <= cap.RfBands[1].High));
        return true;
    }
    bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) override
    {
        CheckOnce(1, card, radio);
        CHECK(index >= 0 && index <= 7);
        return true;
    }
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override
    {
        CheckOnce(2, card, radio);
        CHECK(index >= 0 && index <= 7 && cards_[card].Capability[radio].IfBwKhz[index] > 0.0);
        return true;
    }
    bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) override
    {
        CheckOnce(3, card, radio);
        CHECK(index >= 0 && index <= 31);
        return true;
    }
    bool BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta) override
    {
        CheckRadio(card, radio);
        CHECK(delta == 1 || delta == -1);
        return true;
    }

private:
    // The card takes every setting, so only the last of a kind per radio may reach it.
    void CheckOnce(int32_t kind, int32_t card, int32_t radio)
    {
        CheckRadio(card, radio);
        CHECK(++settingCalls_[kind][card][radio] == 1);
    }
    // The digit 0 addresses card 0, radio 0; every other stream is one that is served.
    void CheckRadio(int32_t card, int32_t radio) const
    {
        CHECK(radio >= 0 && radio < RadiosPerCard && card >= 0);
        CHECK((card == 0 && radio == 0) || card * RadiosPerCard + radio < streams_);
    }
    int32_t streams_;
    CardRecord cards_[MaxCards];
    int32_t settingCalls_[4][MaxCards][RadiosPerCard] = {};
};

bool IsAnswer(const std::string& entry, int32_t command)
{
    using namespace remoteprotocol;
    if (entry.size() < 6 || entry.size() > static_cast<size_t>(MaxTcpEntryBytes))
        return false;
    if (entry.compare(0, 3, std::string(TcpCommandNames[command])) != 0 || entry[3] < '0' || entry[3] > '9' ||
        entry[4] != '=')
        return false;
    for (size_t i = 5; i < entry.size(); ++i)
        if (std::strchr("0123456789.-", entry[i]) == nullptr)
            return false;
    return true;
}

// The items of a request as the protocol cuts them: up to the first zero byte, at most 64, each
// the text before the first ";" unless that is empty, when the whole rest is the item.
std::vector<std::string> ItemsOf(const uint8_t* data, int32_t size)
{
    std::vector<std::string> items;
    if (data == nullptr || size <= 0)
        return items;
    const auto* text = reinterpret_cast<const char*>(data);
    std::string rest(text, ::strnlen(text, static_cast<size_t>(size < 1460 ? size : 1460)));
    while (!rest.empty() && items.size() < 64) {
        const size_t cut = rest.find(';');
        if (cut == std::string::npos || cut == 0) {
            items.push_back(rest);
            rest.clear();
        } else {
            items.push_back(rest.substr(0, cut));
            rest.erase(0, cut + 1);
        }
    }
    return items;
}

// The value text starts with a number: blanks, a sign, then a digit or a point and a digit.
bool StartsWithNumber(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    const auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    return digit(i) || (i < text.size() && text[i] == '.' && digit(i + 1));
}

void Run(const uint8_t* data, int32_t size, int32_t streams)
{
    using namespace remoteprotocol;
    ShutdownWindowsRequested = false;
    RestartWindowsRequested = false;
    CheckingCardAccess card(streams);
    std::vector<std::string> sent;
    tcpprocessclass p(card, [&](int32_t n, const uint8_t* b) {
        CHECK(n >= 0 && n <= MaxTcpReplyBytes);
        sent.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    });
    p.ProcessTcpMessage(size, data);
    CHECK(sent.size() == 1);
    CHECK(p.ItemCount >= 0 && p.ItemCount <= MaxTcpItems);

    std::vector<std::string> entries;
    const std::string& reply = sent[0];
    if (p.ItemCount > 0) {
        size_t start = 0;
        for (;;) {
            const size_t pos = reply.find(';', start);
            entries.push_back(reply.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
            if (pos == std::string::npos)
                break;
            start = pos + 1;
        }
    } else {
        CHECK(reply.empty());
    }
    CHECK(static_cast<int32_t>(entries.size()) == p.ItemCount);
    const std::vector<std::string> texts = ItemsOf(data, size);
    CHECK(static_cast<int32_t>(texts.size()) == p.ItemCount);
    bool shutdownAsked = false, restartAsked = false;
    for (int32_t i = 0; i < p.ItemCount; ++i) {
        const TcpItem& item = p.Items[i];
        if (item.Command == TcpNone)
            CHECK(entries[i] == std::string(1, TcpNak));
        else if (item.IsQuery != 0)
            CHECK(IsAnswer(entries[i], item.Command));
        else
            CHECK(entries[i] == std::string(1, TcpAck));
        if (item.Command != TcpNone && item.IsQuery == 0) {
            const std::string value = texts[i].substr(texts[i].find('=') + 1);
            CHECK(StartsWithNumber(value));
            CHECK(item.Value == SafeStrToDouble(value));
        }
        if (item.Command == TcpWindows && item.IsQuery == 0) {
            CHECK(item.Value == 0.0 || item.Value == 1.0);
            (item.Value == 0.0 ? shutdownAsked : restartAsked) = true;
        }
    }
    CHECK(ShutdownWindowsRequested == shutdownAsked);
    CHECK(RestartWindowsRequested == restartAsked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietToneSink quiet;
    static const bool quietSet = (platform::SetCurrentToneSink(&quiet), true);
    (void)quietSet;
    // An exact-size copy, so a read past the end is caught by the sanitizers.
    std::vector<uint8_t> bytes(data, data + size);
    const int32_t n = size > 100000 ? 100000 : static_cast<int32_t>(size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    Run(p, n, 8);
    Run(p, n, 2);
    Run(p, n, 0);
    return 0;
}
