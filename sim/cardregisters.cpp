// The receiver card as its DSP answers the byte registers: the write and read blocks of the two
// radios, the mode commands started by W+7, BUSY, the EEPROM pages, the signal model and the
// captures tests look at. See the header for the register-9 rule and the file keys.
#include "sim/cardregisters.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

#include "common/core/inifile.h"
#include "sim/modelconfig.h"

namespace sim {
namespace {

constexpr int PageWords = 64;
constexpr size_t AccessLogCap = 1u << 20;

bool ParseNumber(const std::string& text, int64_t& out)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    size_t start = 0;
    while (start < t.size() && (t[start] == ' ' || t[start] == '\t'))
        ++start;
    bool negative = false;
    if (start < t.size() && t[start] == '-') {
        negative = true;
        ++start;
    }
    int base = 10;
    if (t.size() - start > 2 && t[start] == '0' && (t[start + 1] == 'x' || t[start + 1] == 'X')) {
        base = 16;
        start += 2;
    }
    if (start >= t.size())
        return false;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v, base);
    if (ec != std::errc() || p != t.data() + t.size() || v > 0x7FFFFFFFull)
        return false;
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool ParseDouble(const std::string& text, double& out)
{
    size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    size_t end = text.size();
    while (end > start && text[end - 1] == ' ')
        --end;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + end, out);
    return ec == std::errc() && p == text.data() + end && start < end;
}

uint16_t ToBcd(int value, int digits)
{
    uint16_t r = 0;
    for (int i = 0; i < digits; ++i) {
        r |= static_cast<uint16_t>((value % 10) << (4 * i));
        value /= 10;
    }
    return r;
}

// Code the card's DSP uses for an external reference of mhz (the same rule as command 0x40).
int ExtRefCodeFor(double mhz)
{
    if (mhz > 20)
        return 25;
    if (mhz > 10)
        return 20;
    if (mhz > 5)
        return 10;
    return 5;
}

// Constant-initialised: no dynamic initialiser in code the driver library links.
constinit std::atomic<CardRegisters*> LiveBoards[8] = {};

int16_t Signed16(uint16_t w) { return static_cast<int16_t>(w); }

std::string PageWordKey(int radio, int word) { return "Radio" + std::to_string(radio) + "Word" + std::to_string(word); }

}  // namespace

struct CardRegisters::Impl {
    mutable std::mutex Lock;
    std::string CfgPath;
    int Board = 0;

    // Settings.
    int BusyReads = 1;
    int StuckBusy = 0;
    bool WrongEcho = false;
    bool BlankEeprom = false;
    bool AgcZeroTakes = true;
    double SignalDbm[2] = {-60.0, -60.0};
    double NoiseDb = 1.0;
    int AuxSwitches = 0;
    int AmFilterStepHz = 125;
    uint8_t DigipotDefault = 50;
    double ExtRefInputMhz = 10.0;

    uint16_t Page[2][PageWords] = {};
    CardModelState S;
    uint8_t Raw[128] = {};  // registers outside the two blocks keep what was written

    // Per radio: BUSY reads left, latched reply bytes (R+7, R+8, R+9), signal state.
    int BusyLeft[2] = {0, 0};
    uint8_t Reply[2][3] = {};
    bool Reply0Latched = false;  // radio 0's reply still to be read through register 9
    bool Seq0Open = false;       // a radio 0 mode sequence owns register 9 writes
    bool DspStreaming = false;
    double NoiseWalk[2] = {0.0, 0.0};
    uint32_t NoiseCount[2] = {0, 0};
    uint32_t Rng = 0x2545F491u;
    double FrozenDbm[2] = {0.0, 0.0};
    bool Frozen[2] = {false, false};
    uint16_t SampledRaw[2] = {0, 0};
    bool SampledProtect[2] = {false, false};

    bool Logging = true;
    std::vector<RegisterAccess> Log;
    std::vector<CapturedCommand> Captured;
    AccessObserver Observer = nullptr;
    void* ObserverContext = nullptr;

    std::string Section() const { return ModelBoardSection(Board); }

    bool ReadKey(const std::string& section, const std::string& key, std::string& value) const
    {
        if (CfgPath.empty())
            return false;
        return IniReadString(CfgPath, section, key, value);
    }
    bool ReadInt(const std::string& key, int64_t& v) const
    {
        std::string s;
        return ReadKey(Section(), key, s) && ParseNumber(s, v);
    }
    bool ReadDbl(const std::string& key, double& v) const
    {
        std::string s;
        return ReadKey(Section(), key, s) && ParseDouble(s, v);
    }

    void BuildPages(int radios, int64_t dspDate, uint32_t serial, const std::string& signature)
    {
        static constexpr uint16_t IfBw[8] = {250, 500, 1000, 2000, 5000, 10000, 20000, 40000};
        static constexpr uint16_t Tc[8] = {1, 10, 100, 1000, 10000, 50, 500, 5000};
        for (int r = 0; r < 2; ++r) {
            uint16_t* p = Page[r];
            for (int i = 0; i < PageWords; ++i)
                p[i] = 0;
            if (r >= radios)
                continue;
            for (int i = 0; i < 8; ++i) {
                p[i] = IfBw[i];
                p[10 + i] = Tc[i];
                p[19 + i] = ModelCardRfBands[i / 2][i % 2];
            }
            for (int i = 0; i < 4; ++i) {
                p[29 + 2 * i] = 293;
                p[30 + 2 * i] = 0xFBB4;  // -1100: -110.0 dBm offset
            }
            p[41] = static_cast<uint16_t>(-20);
            const int year = static_cast<int>(dspDate / 10000);
            const int monthDay = static_cast<int>(dspDate % 10000);
            p[49] = ToBcd(monthDay, 4);
            p[50] = ToBcd(year, 4);
            p[51] = 0;
            p[52] = static_cast<uint16_t>(serial >> 16);
            p[53] = static_cast<uint16_t>(serial & 0xFFFF);
            p[54] = static_cast<uint16_t>(ExtRefInputMhz);
            p[55] = 0x1000;  // band 3 (the C-IF band) spectrally inverted
            for (size_t i = 0; i < 8 && i < signature.size(); ++i)
                p[56 + i] = static_cast<uint8_t>(signature[i]);
        }
    }

    void LoadSettings()
    {
        int64_t v = 0;
        double d = 0;
        int radios = 2;
        if (ReadInt("Radios", v))
            radios = v < 1 ? 1 : (v > 2 ? 2 : static_cast<int>(v));
        int64_t dspDate = 20120315;
        if (ReadInt("DspDate", v) && v > 0)
            dspDate = v;
        uint32_t serial = 0x48000001u + static_cast<uint32_t>(Board);
        if (ReadInt("Serial", v))
            serial = static_cast<uint32_t>(v);
        std::string signature = "QM48P3";
        std::string s;
        if (ReadKey(Section(), "Signature", s))
            signature = s;
        if (ReadDbl("ExtRefInputMhz", d))
            ExtRefInputMhz = d;
        if (ReadInt("BusyReads", v))
            BusyReads = v < 0 ? 0 : static_cast<int>(v);
        if (ReadInt("StuckBusy", v))
            StuckBusy = static_cast<int>(v) & 3;
        if (ReadInt("WrongEcho", v))
            WrongEcho = v != 0;
        if (ReadInt("BlankEeprom", v))
            BlankEeprom = v != 0;
        if (ReadInt("AgcZeroTakes", v))
            AgcZeroTakes = v != 0;
        if (ReadDbl("SignalDbm0", d))
            SignalDbm[0] = d;
        if (ReadDbl("SignalDbm1", d))
            SignalDbm[1] = d;
        if (ReadDbl("NoiseDb", d))
            NoiseDb = d < 0 ? 0 : d;
        if (ReadInt("AuxSwitches", v))
            AuxSwitches = static_cast<int>(v) & 0xFF;
        if (ReadInt("AmFilterStepHz", v) && v > 0 && v < 2000)
            AmFilterStepHz = static_cast<int>(v);
        if (ReadInt("DigipotDefault", v))
            DigipotDefault = static_cast<uint8_t>(v < 0 ? 0 : (v > 99 ? 99 : v));
        BuildPages(radios, dspDate, serial, signature);
        // Page words given one by one (by the operator, or persisted by a flash) go on top.
        for (int r = 0; r < 2; ++r) {
            for (int w = 0; w < PageWords; ++w) {
                if (ReadKey(Section(), PageWordKey(r, w), s) && ParseNumber(s, v))
                    Page[r][w] = static_cast<uint16_t>(v);
            }
        }
        SyncDspDate();
        Rng ^= static_cast<uint32_t>(Board) * 0x9E3779B9u;
    }

    void SyncDspDate()
    {
        S.DspMonthDay = Page[0][49];
        S.DspYear = Page[0][50];
    }

    void PersistWord(int radio, int word, uint16_t value)
    {
        if (Page[radio][word] == value)
            return;
        Page[radio][word] = value;
        if (!CfgPath.empty()) {
            static constexpr char Hex[] = "0123456789ABCDEF";
            std::string text = "0x";
            for (int shift = 12; shift >= 0; shift -= 4)
                text += Hex[(value >> shift) & 0xF];
            IniWriteString(CfgPath, Section(), PageWordKey(radio, word), text);
        }
    }

    uint32_t NextRandom()
    {
        Rng ^= Rng << 13;
        Rng ^= Rng >> 17;
        Rng ^= Rng << 5;
        return Rng;
    }

    bool DateAtLeast(uint16_t year, uint16_t monthDay) const
    {
        return S.DspYear > year || (S.DspYear == year && S.DspMonthDay >= monthDay);
    }

    // --- signal model --------------------------------------------------------------------------

    double TunedMhzOf(int r) const
    {
        return S.Radio[r].TunedHundredths < 0 ? -1.0 : S.Radio[r].TunedHundredths / 100.0;
    }

    // Index of the page band holding the tuned frequency, -1 when none (or not tuned).
    int TunedBand(int r) const
    {
        const double f = TunedMhzOf(r);
        if (f < 0)
            return -1;
        for (int i = 0; i < 4; ++i) {
            const double lo = Page[r][19 + 2 * i], hi = Page[r][20 + 2 * i];
            if (hi > 0 && f >= lo && f <= hi)
                return i;
        }
        return -1;
    }

    bool LosLocked(int r) const { return TunedBand(r) >= 0; }

    bool SignalPresent(int r) const
    {
        const int band = TunedBand(r);
        return band >= 0 && (S.Radio[r].W[3] & 3) == (band & 3);
    }

    double LiveDbm(int r)
    {
        const RadioModelState& st = S.Radio[r];
        const int filter = (st.W[3] >> 4) & 7;
        const double bwKhz = Page[r][filter] > 0 ? Page[r][filter] : 250.0;
        double dbm = -110.0 + 10.0 * std::log10(bwKhz / 250.0);  // noise floor grows with the filter
        if (SignalPresent(r)) {
            // Follows the tuned frequency a little, and a narrow filter cuts some of the signal.
            const double f = TunedMhzOf(r);
            double sig = SignalDbm[r] - std::fmod(f, 10.0) * 0.2;
            if (bwKhz < 1000.0)
                sig -= 3.0;
            if (sig > dbm)
                dbm = sig;
        }
        // Slow noise: a bounded random walk that moves every 8 samples.
        if (NoiseDb > 0 && (NoiseCount[r]++ & 7) == 0) {
            NoiseWalk[r] += (NextRandom() & 1) ? 0.25 : -0.25;
            if (NoiseWalk[r] > NoiseDb)
                NoiseWalk[r] = NoiseDb;
            if (NoiseWalk[r] < -NoiseDb)
                NoiseWalk[r] = -NoiseDb;
        }
        return dbm + (NoiseDb > 0 ? NoiseWalk[r] : 0.0);
    }

    void SampleRssi(int r)
    {
        const bool freeze = (S.Radio[r].W[2] & 0x08) != 0;
        double dbm;
        if (freeze && Frozen[r]) {
            dbm = FrozenDbm[r];
        } else {
            dbm = LiveDbm(r);
            FrozenDbm[r] = dbm;
            Frozen[r] = freeze;
        }
        // The radio's own calibration pair converts back to the raw count the DSP reports.
        const double m = Page[r][29 + 2 * r] * 0.0001;
        const double b = Signed16(Page[r][30 + 2 * r]) * 0.1;
        double raw = m > 0 ? (dbm - b) / m : 0.0;
        raw = raw < 0 ? 0 : (raw > 4095 ? 4095 : raw);
        SampledRaw[r] = static_cast<uint16_t>(std::lround(raw));
        SampledProtect[r] = dbm > Signed16(Page[r][41]);
    }

    bool RefPllLocked(int r) const
    {
        if (S.Radio[r].W[1] & 0x80)
            return true;
        const int code = S.Radio[r].ExtRefCode < 0 ? 10 : S.Radio[r].ExtRefCode;
        return code == ExtRefCodeFor(ExtRefInputMhz);
    }

    uint8_t AmIndex(int r)
    {
        if (!SignalPresent(r))
            return 0;
        int v = 20 + S.Radio[r].TunedHundredths % 50;
        if (NoiseDb > 0)
            v += static_cast<int>(NextRandom() % 3) - 1;
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 127 ? 127 : v));
    }

    int32_t AmFrequencyHz(int r) const
    {
        if (!SignalPresent(r))
            return 0;
        return 1000 + S.Radio[r].TunedHundredths % 9000;
    }

    // --- registers -----------------------------------------------------------------------------

    void Note(bool write, uint32_t reg, uint8_t value)
    {
        RegisterAccess a{write, static_cast<uint8_t>(reg), value};
        if (Logging && Log.size() < AccessLogCap)
            Log.push_back(a);
        if (Observer)
            Observer(ObserverContext, a);
    }

    void UseUpRadio0()
    {
        Reply0Latched = false;
        Seq0Open = false;
    }

    void StartBusy(int r) { BusyLeft[r] = BusyReads; }

    void LatchReply(int r, uint32_t value)
    {
        Reply[r][0] = static_cast<uint8_t>(value & 0xFF);
        Reply[r][1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        Reply[r][2] = static_cast<uint8_t>((value >> 16) & 0xFF);
        if (r == 0)
            Reply0Latched = true;
    }

    void Capture(int r, uint8_t code)
    {
        const RadioModelState& st = S.Radio[r];
        if (Captured.size() >= AccessLogCap)
            return;
        Captured.push_back({r, code, st.W[7], st.W[8], st.W[9]});
    }

    void FinishDspImage()
    {
        ++S.DspEndMarkers;
        DspStreaming = false;
        static constexpr char Tag[] = "DSPDATE=";
        const auto& img = S.DspImage;
        const size_t tagLen = sizeof Tag - 1;
        for (size_t i = 0; i + tagLen + 8 <= img.size(); ++i) {
            if (std::equal(Tag, Tag + tagLen, img.begin() + static_cast<long>(i))) {
                int date = 0;
                bool ok = true;
                for (size_t k = 0; k < 8; ++k) {
                    const uint8_t c = img[i + tagLen + k];
                    ok = ok && c >= '0' && c <= '9';
                    date = date * 10 + (c - '0');
                }
                if (ok) {
                    PersistWord(0, 49, ToBcd(date % 10000, 4));
                    PersistWord(0, 50, ToBcd(date / 10000, 4));
                    SyncDspDate();
                }
                break;
            }
        }
    }

    void Execute(int r)
    {
        RadioModelState& st = S.Radio[r];
        const uint8_t code = st.W[6] & 0xF8;
        const uint8_t w7 = st.W[7], w8 = st.W[8], w9 = st.W[9];
        bool final = true;
        switch (code) {
        case 0x10: {
            const int word = w7 & 0x3F;
            const uint16_t v = BlankEeprom ? 0 : Page[r][word];
            LatchReply(r, static_cast<uint32_t>(v) << 8);
            break;
        }
        case 0x18:
            st.TunedHundredths = ((w9 << 8) | w8) * 100 + w7;
            Capture(r, code);
            break;
        case 0x20:
            st.DigitalAgcMode = w7;
            Capture(r, code);
            break;
        case 0x30: {
            const int i = w8 & 0x1F;
            LatchReply(r, static_cast<uint32_t>(AmFilterStepHz * (i + 1)) << 8);
            break;
        }
        case 0x38:
            LatchReply(r, static_cast<uint32_t>(AmFrequencyHz(r)) & 0x1FFFF);
            break;
        case 0x40:
            st.ExtRefCode = w8;
            Capture(r, code);
            break;
        case 0x48:
            LatchReply(r, static_cast<uint32_t>(AuxSwitches) << 8);
            break;
        case 0x50:
            if (w7 >= 1 && w7 <= 3)
                st.CustomTcCount[w7 - 1] = (w9 << 8) | w8;
            Capture(r, code);
            break;
        case 0x58: {
            st.SlopeCode = w8;
            const uint8_t echo = WrongEcho ? static_cast<uint8_t>(w8 + 1) : w8;
            LatchReply(r, static_cast<uint32_t>(echo) << 8);
            Capture(r, code);
            break;
        }
        case 0x70:
            st.UserMaxDbm = static_cast<int8_t>(w8);
            st.UserMinDbm = static_cast<int8_t>(w7);
            ++st.UserSlopeHalves;
            Capture(r, code);
            break;
        case 0x78:
            st.UserMaxVolts10 = static_cast<int8_t>(w8);
            st.UserMinVolts10 = static_cast<int8_t>(w7);
            ++st.UserSlopeHalves;
            Capture(r, code);
            break;
        case 0x98:
            if (w7 == 0xFF) {
                FinishDspImage();
            } else {
                if (!DspStreaming) {
                    S.DspImage.clear();
                    DspStreaming = true;
                }
                S.DspImage.push_back(w8);
                S.DspImage.push_back(w9);
                final = false;
            }
            break;
        case 0xA0:
            if (w7 == 0) {
                st.TuningValue1 = static_cast<uint16_t>((w8 << 8) | w9);  // W+8 high byte, W+9 low
                final = false;
            } else {
                st.TuningValue2 = static_cast<uint16_t>((w8 << 8) | w9);
                ++st.TuningCount;
            }
            Capture(r, code);
            break;
        default:
            Capture(r, code);
            break;
        }
        if (r == 0 && final)
            Seq0Open = false;
        StartBusy(r);
    }

    void RadioWrite(int r, int n, uint8_t v)
    {
        RadioModelState& st = S.Radio[r];
        st.W[n] = v;
        switch (n) {
        case 1:
            if (r == 0)
                S.Leds = v & 7;
            break;
        case 2:
            // AGC zero takes only on a DSP that knows it (dated 2011-02-03 or later).
            st.AgcZeroActive = (v & 0x40) != 0 && AgcZeroTakes && DateAtLeast(0x2011, 0x0203);
            break;
        case 4:
            if (v == 0x82) {
                st.Digipot = st.W[8];
                Capture(r, v);
                StartBusy(r);
            } else if (v == 0x84) {
                st.Digipot = DigipotDefault;
                ++st.DigipotDefaultCount;
                Capture(r, v);
                StartBusy(r);
            }
            break;
        case 6:
            if (r == 0) {
                Reply0Latched = false;
                Seq0Open = true;
            }
            break;
        case 7:
            Execute(r);
            break;
        default:
            break;
        }
    }

    uint8_t RadioRead(int r, int n)
    {
        switch (n) {
        case 1:
            return static_cast<uint8_t>((S.Radio[r].W[1] & 0x80) | (RefPllLocked(r) ? 0x40 : 0) |
                                        (r == 0 ? (S.Radio[0].W[1] & 0x07) : 0));
        case 2:
            SampleRssi(r);
            return static_cast<uint8_t>(SampledRaw[r] & 0xFF);
        case 3:
            return static_cast<uint8_t>(((SampledRaw[r] >> 8) & 0x0F) | (SampledProtect[r] ? 0x80 : 0));
        case 4:
            return AmIndex(r);
        case 5:
            return static_cast<uint8_t>((LosLocked(r) ? 0x03 : 0) | (S.Radio[r].AgcZeroActive ? 0x40 : 0));
        case 6: {
            const bool busy = ((StuckBusy >> r) & 1) != 0 || BusyLeft[r] > 0;
            if (BusyLeft[r] > 0)
                --BusyLeft[r];
            return busy ? 1 : 0;
        }
        case 7:
        case 8:
        case 9:
            return Reply[r][n - 7];
        default:
            return 0;
        }
    }

    uint8_t DoRead(uint32_t off)
    {
        ++S.Reads;
        uint8_t v;
        if (off >= 10 && off <= 17) {
            UseUpRadio0();
            v = RadioRead(1, static_cast<int>(off) - 8);
        } else if (off == 9) {
            v = Reply0Latched ? Reply[0][2] : RadioRead(1, 1);
        } else if (off >= 1 && off <= 8) {
            v = RadioRead(0, static_cast<int>(off));
            if (off == 7)
                Reply0Latched = false;
        } else {
            v = off < 128 ? Raw[off] : 0;
        }
        Note(false, off, v);
        return v;
    }

    void DoWrite(uint32_t off, uint8_t v)
    {
        ++S.Writes;
        Note(true, off, v);
        if (off >= 10 && off <= 17) {
            UseUpRadio0();
            RadioWrite(1, static_cast<int>(off) - 8, v);
        } else if (off == 9) {
            if (Seq0Open)
                RadioWrite(0, 9, v);
            else
                RadioWrite(1, 1, v);
        } else if (off >= 1 && off <= 8) {
            RadioWrite(0, static_cast<int>(off), v);
        } else if (off < 128) {
            Raw[off] = v;
        }
    }
};

CardRegisters::CardRegisters(const std::string& modelCfgPath, int boardIndex) : impl_(std::make_unique<Impl>())
{
    impl_->CfgPath = modelCfgPath;
    impl_->Board = boardIndex;
    impl_->LoadSettings();
    if (boardIndex >= 0 && boardIndex < 8)
        LiveBoards[boardIndex].store(this);
}

CardRegisters::~CardRegisters()
{
    const int b = impl_->Board;
    if (b >= 0 && b < 8) {
        CardRegisters* self = this;
        LiveBoards[b].compare_exchange_strong(self, nullptr);
    }
}

CardRegisters* CardRegisters::Live(int boardIndex)
{
    return boardIndex >= 0 && boardIndex < 8 ? LiveBoards[boardIndex].load() : nullptr;
}

uint8_t CardRegisters::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->DoRead(offset);
}

void CardRegisters::Write(uint32_t offset, uint8_t value)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->DoWrite(offset, value);
}

void CardRegisters::SetBusyReads(int reads)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->BusyReads = reads < 0 ? 0 : reads;
}

void CardRegisters::SetStuckBusy(int radioMask)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->StuckBusy = radioMask & 3;
}

void CardRegisters::SetWrongEcho(bool on)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->WrongEcho = on;
}

void CardRegisters::SetBlankEeprom(bool on)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->BlankEeprom = on;
}

void CardRegisters::SetSignalDbm(int radio, double dbm)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->SignalDbm[radio & 1] = dbm;
}

void CardRegisters::SetNoiseDb(double db)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->NoiseDb = db < 0 ? 0 : db;
    impl_->NoiseWalk[0] = impl_->NoiseWalk[1] = 0;
}

void CardRegisters::SetAuxSwitches(int bits)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->AuxSwitches = bits & 0xFF;
}

void CardRegisters::SetAccessLogging(bool on)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Logging = on;
}

std::vector<RegisterAccess> CardRegisters::AccessLog() const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->Log;
}

void CardRegisters::ClearAccessLog()
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Log.clear();
}

void CardRegisters::SetAccessObserver(AccessObserver observer, void* context)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Observer = observer;
    impl_->ObserverContext = context;
}

CardModelState CardRegisters::State() const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->S;
}

std::vector<CapturedCommand> CardRegisters::Commands() const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->Captured;
}

void CardRegisters::ClearCommands()
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Captured.clear();
}

uint16_t CardRegisters::EepromWord(int radio, int word) const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    if (radio < 0 || radio > 1 || word < 0 || word >= PageWords)
        return 0;
    return impl_->Page[radio][word];
}

double CardRegisters::TunedMhz(int radio) const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->TunedMhzOf(radio & 1);
}

}  // namespace sim
