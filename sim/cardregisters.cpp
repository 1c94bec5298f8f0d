// The card's register protocol as its DSP answers the byte registers: the write and read blocks
// of the two radios, register 9 shared between them, the mode commands started by W+7, BUSY and
// the captures tests look at. The settings, the EEPROM pages, their persistence and the signal
// model are units of their own (cardsettings.h, cardeeprompage.h, cardmodelstore.h,
// cardsignalmodel.h).
#include "sim/cardregisters.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "sim/cardmodelstore.h"
#include "sim/cardsettings.h"
#include "sim/cardsignalmodel.h"
#include "sim/modelconfig.h"
#include "common/core/moxerrorlog.h"

namespace sim {
namespace {

// Caps both the access log and the captured commands at 1,048,576 entries. Later entries are
// dropped, while the Reads and Writes counters keep counting.
constexpr size_t AccessLogCap = 1u << 20;
// A flash the card cannot keep holds BUSY as a failing flash memory does, for a whole BUSY wait
// of the library (5,000 reads), so the transfer is given up and nothing after it waits longer.
constexpr int FailedFlashBusyReads = 5000;
constexpr char DspDateTag[] = "DSPDATE=";
// sizeof counts the terminating NUL, so the tag length is 8.
constexpr size_t DspDateTagLength = sizeof DspDateTag - 1;

// Constant-initialised: no dynamic initialiser in code the driver library links.
constinit std::atomic<CardRegisters*> LiveBoards[8] = {};

}  // namespace

// Holds all the model's state behind Lock. Each public method takes the lock before calling in, so
// Note runs the observer while the lock is held.
struct CardRegisters::Impl {
    // Members are built in declaration order. Store comes before Settings, which is read through
    // it, and Signal is handed Settings, S and Page after them.
    Impl(const std::string& cfgPath, int board)
        : Board(board), Store(cfgPath, board), Settings(ReadCardSettings(Store, board)), Signal(Settings, S, Page, board)
    {
        // Built pages come first and the file's words go over them, so a persisted or operator-set
        // word wins. S then takes its date from the final words.
        BuildCardEepromPages(Settings, Page);
        Store.OverlayPageWords(Page);
        SyncDspDate();
    }

    mutable std::mutex Lock;
    const int Board;
    const CardModelStore Store;
    CardSettings Settings;
    CardEepromPages Page = {};
    CardModelState S;
    CardSignalModel Signal;
    uint8_t Raw[128] = {};  // registers outside the two blocks keep what was written

    // Per radio: BUSY reads left, latched reply bytes (R+7, R+8, R+9).
    int BusyLeft[2] = {0, 0};
    uint8_t Reply[2][3] = {};
    bool Reply0Latched = false;  // radio 0's reply still to be read through register 9
    bool Seq0Open = false;       // a radio 0 mode sequence owns register 9 writes
    bool DspStreaming = false;
    size_t DspDateScan = 0;      // no date tag starts before this byte of the stream
    bool DspDateSeen = false;    // the stream's first tag was taken (or refused)
    bool DspFailed = false;      // this stream's date could not be kept

    const std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
    // A StuckBusyAfterMs of zero or less makes stuck BUSY apply at once. Otherwise it applies only
    // after that many milliseconds since construction.
    bool StuckBusyDue() const
    {
        return Settings.StuckBusyAfterMs <= 0 ||
               std::chrono::steady_clock::now() - Started >= std::chrono::milliseconds(Settings.StuckBusyAfterMs);
    }

    bool Logging = true;
    std::vector<RegisterAccess> Log;
    std::vector<CapturedCommand> Captured;
    AccessObserver Observer = nullptr;
    void* ObserverContext = nullptr;

    void SyncDspDate()
    {
        // Only radio 0's date words feed S; radio 1's words 49 and 50 are not read here.
        S.DspMonthDay = Page[0][49];
        S.DspYear = Page[0][50];
    }

    // The date the image names is kept as the card writes its flash memory, while the image
    // streams in: only a date the file holds is taken, so a restart shows what the run reported.
    // False when the file refused it; the card then fails the flash.
    bool KeepDspDate(int date)
    {
        // For example, date 12345678 gives monthDay 0x5678 and year 0x1234. Only words that differ
        // are written, so a date the page already holds needs no file write and succeeds.
        const uint16_t monthDay = ToBcd(date % 10000, 4), year = ToBcd(date / 10000, 4);
        std::vector<CardModelStore::PageWord> changed;
        if (Page[0][49] != monthDay)
            changed.push_back({0, 49, monthDay});
        if (Page[0][50] != year)
            changed.push_back({0, 50, year});
        std::string problem;
        // On a failed write, Page and S keep the old date.
        if (!changed.empty() && !Store.WritePageWords(changed, problem)) {
            // Named by the model file's section: the library may number its cards otherwise.
            LogError("Card model [" + ModelBoardSection(Board) + "] cannot keep its new DSP date " +
                         std::to_string(date) + " in " + Store.Path() + ": " + problem +
                         "; the flash fails as on a card whose flash memory fails",
                     Board, false);
            return false;
        }
        Page[0][49] = monthDay;
        Page[0][50] = year;
        SyncDspDate();
        return true;
    }

    // The stream's first "DSPDATE=" followed by 8 bytes, looked for as the bytes arrive.
    void LookForDspDate()
    {
        const auto& img = S.DspImage;
        // The loop needs the tag plus 8 bytes to have arrived. It stops once a tag is seen, and
        // DspDateScan remembers where it got, so each new pair rescans only the unchecked tail.
        for (; !DspDateSeen && DspDateScan + DspDateTagLength + 8 <= img.size(); ++DspDateScan) {
            const auto at = img.begin() + static_cast<long>(DspDateScan);
            if (!std::equal(DspDateTag, DspDateTag + DspDateTagLength, at))
                continue;
            DspDateSeen = true;
            int date = 0;
            bool digits = true;
            for (size_t k = 0; k < 8; ++k) {
                const uint8_t c = at[static_cast<long>(DspDateTagLength + k)];
                // A non-digit among the 8 bytes leaves the date untaken but still marks the tag as
                // seen, so a later tag in the same stream is ignored.
                digits = digits && c >= '0' && c <= '9';
                date = date * 10 + (c - '0');
            }
            if (digits && !KeepDspDate(date))
                DspFailed = true;
        }
    }

    // Compares the BCD words directly: for valid digits, BCD order matches decimal order, so
    // 0x1234 is above 0x1199.
    bool DateAtLeast(uint16_t year, uint16_t monthDay) const
    {
        return S.DspYear > year || (S.DspYear == year && S.DspMonthDay >= monthDay);
    }

    // Every access passes here: the access log (while on, up to its cap) and the observer.
    void Note(bool write, uint32_t reg, uint8_t value)
    {
        // The register is cut to 8 bits in the log, so an offset of 300 is logged as 44.
        RegisterAccess a{write, static_cast<uint8_t>(reg), value};
        if (Logging && Log.size() < AccessLogCap)
            Log.push_back(a);
        if (Observer)
            Observer(ObserverContext, a);
    }

    void UseUpRadio0()
    {
        // Any access to radio 1's block ends radio 0's sequence and drops its reply, so register 9
        // falls back to radio 1's W+1 and R+1.
        Reply0Latched = false;
        Seq0Open = false;
    }

    void StartBusy(int r) { BusyLeft[r] = Settings.BusyReads; }

    void LatchReply(int r, uint32_t value)
    {
        // Low byte first across R+7..R+9: 0x123456 gives 0x56, 0x34, 0x12. Only radio 0 tracks the
        // latch, since register 9 is shared only with radio 0's reply byte.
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

    // What reached the card, whole, for whoever looks (another process than the library's).
    void WriteDspCapture() const
    {
        const std::string& path = Settings.DspCaptureFile;
        if (path.empty())
            return;
        // The image is written to a temporary file named with the process id and then renamed. A
        // reader in another process sees either the previous capture or the whole new one, and a
        // failed write keeps the previous capture.
        const std::string tmp = path + ".tmp" + std::to_string(::getpid());
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(S.DspImage.data()), static_cast<std::streamsize>(S.DspImage.size()));
            if (!out)
                return;
        }
        // The inner scope has closed the stream before the rename.
        std::rename(tmp.c_str(), path.c_str());
    }

    void FinishDspImage()
    {
        // An end marker counts even with no stream open and still writes the capture. Clearing
        // DspStreaming makes the next data pair start a new image.
        ++S.DspEndMarkers;
        DspStreaming = false;
        WriteDspCapture();
    }

    void Execute(int r)
    {
        RadioModelState& st = S.Radio[r];
        // The low three bits of W+6 are not part of the code: 0x1D selects 0x18.
        const uint8_t code = st.W[6] & 0xF8;
        const uint8_t w7 = st.W[7], w8 = st.W[8], w9 = st.W[9];
        // `final` false keeps radio 0's sequence open for more pairs. This is used for 0x98 data
        // pairs and the first half of an 0xA0 pair.
        bool final = true;
        switch (code) {
        case 0x10: {
            // The word index is 0..63, matching CardPageWords. The word is answered in R+8 and R+9
            // with R+7 zero, and a blank EEPROM answers 0.
            const int word = w7 & 0x3F;
            const uint16_t v = Settings.BlankEeprom ? 0 : Page[r][word];
            LatchReply(r, static_cast<uint32_t>(v) << 8);
            break;
        }
        case 0x18:
            // W+9:W+8 hold whole MHz and W+7 the hundredths. For example, W+9 0x05, W+8 0xDC and
            // W+7 25 give 1500 × 100 + 25 = 150025.
            st.TunedHundredths = ((w9 << 8) | w8) * 100 + w7;
            Capture(r, code);
            break;
        case 0x20:
            st.DigitalAgcMode = w7;
            Capture(r, code);
            break;
        case 0x30: {
            const int i = w8 & 0x1F;
            // The index is 0..31 and the reply is the step times index+1. With a step of 100 and
            // W+8 of 3, the reply is 400 Hz, in R+8 and R+9.
            LatchReply(r, static_cast<uint32_t>(Settings.AmFilterStepHz * (i + 1)) << 8);
            break;
        }
        case 0x38:
            // Unshifted and kept to 17 bits, so the reply spans R+7 through the low bit of R+9.
            LatchReply(r, static_cast<uint32_t>(Signal.AmFrequencyHz(r)) & 0x1FFFF);
            break;
        case 0x40:
            st.ExtRefCode = w8;
            Capture(r, code);
            break;
        case 0x48:
            LatchReply(r, static_cast<uint32_t>(Settings.AuxSwitches) << 8);
            break;
        case 0x50:
            // Only W+7 values 1..3 store a count, but every 0x50 is captured.
            if (w7 >= 1 && w7 <= 3)
                st.CustomTcCount[w7 - 1] = (w9 << 8) | w8;
            Capture(r, code);
            break;
        case 0x58: {
            st.SlopeCode = w8;
            // With WrongEcho on, the echo is W+8 + 1 (0xFF wraps to 0) while SlopeCode keeps the
            // value taken, so echo and code differ.
            const uint8_t echo = Settings.WrongEcho ? static_cast<uint8_t>(w8 + 1) : w8;
            LatchReply(r, static_cast<uint32_t>(echo) << 8);
            Capture(r, code);
            break;
        }
        case 0x70:
            // The bytes are read as signed: 0xEC becomes -20.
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
            // W+7 0xFF ends the image. Any other pair appends W+8 then W+9, and the first pair
            // after an end starts a new image with a fresh date scan.
            if (w7 == 0xFF) {
                FinishDspImage();
            } else {
                if (!DspStreaming) {
                    S.DspImage.clear();
                    DspStreaming = true;
                    DspDateScan = 0;
                    DspDateSeen = false;
                    DspFailed = false;
                }
                S.DspImage.push_back(w8);
                S.DspImage.push_back(w9);
                LookForDspDate();
                final = false;
            }
            break;
        case 0xA0:
            if (w7 == 0) {
                // The first half (W+7 0) keeps radio 0's sequence open. Any other W+7 completes
                // the pair and counts it. Both halves are captured.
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
        // Every mode command, including ones that only latch a reply, starts BUSY for BusyReads
        // reads.
        StartBusy(r);
        // After a refused date, each further data pair of that stream holds BUSY for at least
        // FailedFlashBusyReads reads. The end marker does not, since FinishDspImage has cleared
        // DspStreaming.
        if (code == 0x98 && DspFailed && DspStreaming)
            BusyLeft[r] = std::max(BusyLeft[r], FailedFlashBusyReads);
    }

    void RadioWrite(int r, int n, uint8_t v)
    {
        RadioModelState& st = S.Radio[r];
        // The byte is stored before it is acted on, so a W+7 write runs Execute with its own value
        // already in W[7].
        st.W[n] = v;
        switch (n) {
        case 1:
            if (r == 0)
                S.Leds = v & 7;
            break;
        case 2:
            // AGC zero takes only on a DSP that knows it (dated 2011-02-03 or later).
            st.AgcZeroActive = (v & 0x40) != 0 && Settings.AgcZeroTakes && DateAtLeast(0x2011, 0x0203);
            break;
        case 4:
            // 0x82 takes the digipot from the W+8 written earlier and 0x84 resets it to the
            // default. Any other W+4 value is only stored.
            if (v == 0x82) {
                st.Digipot = st.W[8];
                Capture(r, v);
                StartBusy(r);
            } else if (v == 0x84) {
                st.Digipot = Settings.DigipotDefault;
                ++st.DigipotDefaultCount;
                Capture(r, v);
                StartBusy(r);
            }
            break;
        case 6:
            if (r == 0) {
                // A write to 6 opens radio 0's sequence and drops any reply still latched.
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
            // Bit 7 echoes W+1 and bit 6 shows PLL lock. Radio 0 also echoes its three LED bits.
            return static_cast<uint8_t>((S.Radio[r].W[1] & 0x80) | (Signal.RefPllLocked(r) ? 0x40 : 0) |
                                        (r == 0 ? (S.Radio[0].W[1] & 0x07) : 0));
        case 2:
            // Only an R+2 read samples. R+3 takes its high nibble from RawCount without sampling.
            Signal.SampleRssi(r);
            return static_cast<uint8_t>(Signal.RawCount(r) & 0xFF);
        case 3:
            return static_cast<uint8_t>(((Signal.RawCount(r) >> 8) & 0x0F) | (Signal.Protect(r) ? 0x80 : 0));
        case 4:
            return Signal.AmIndex(r);
        case 5:
            return static_cast<uint8_t>((Signal.LosLocked(r) ? 0x03 : 0) | (S.Radio[r].AgcZeroActive ? 0x40 : 0));
        case 6: {
            // Each read of 6 uses up one BUSY read: BusyReads 3 reads as 1, 1, 1, then 0. Once
            // due, a stuck radio reads 1 however many reads are left.
            const bool busy = (((Settings.StuckBusy >> r) & 1) != 0 && StuckBusyDue()) || BusyLeft[r] > 0;
            if (BusyLeft[r] > 0)
                --BusyLeft[r];
            return busy ? 1 : 0;
        }
        case 7:
        case 8:
        case 9:
            // Reply bytes stay readable until the next reply replaces them.
            return Reply[r][n - 7];
        default:
            return 0;
        }
    }

    uint8_t DoRead(uint32_t off)
    {
        ++S.Reads;
        uint8_t v;
        // Offsets 10..17 are radio 1's registers 2..9 (offset - 8). Radio 1's register 1 is
        // register 9.
        if (off >= 10 && off <= 17) {
            UseUpRadio0();
            v = RadioRead(1, static_cast<int>(off) - 8);
        } else if (off == 9) {
            // Reading 9 does not release the latch, so repeated reads give the same reply byte.
            v = Reply0Latched ? Reply[0][2] : RadioRead(1, 1);
        } else if (off >= 1 && off <= 8) {
            v = RadioRead(0, static_cast<int>(off));
            // After radio 0's R+7 is read, register 9 reads radio 1's R+1 again.
            if (off == 7)
                Reply0Latched = false;
        } else {
            // Offsets 0 and 18..127 read back what was written. Offsets from 128 read 0, and
            // writes to them are dropped.
            v = off < 128 ? Raw[off] : 0;
        }
        Note(false, off, v);
        return v;
    }

    void DoWrite(uint32_t off, uint8_t v)
    {
        ++S.Writes;
        // Writes are noted before they act; reads are noted after, once their value is known.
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

CardRegisters::CardRegisters(const std::string& modelCfgPath, int boardIndex)
    : impl_(std::make_unique<Impl>(modelCfgPath, boardIndex))
{
    // The newest instance replaces any earlier one. The destructor clears the slot only if it
    // still holds that instance, so destroying an older one leaves the newer one registered.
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
    // A negative count becomes 0. The value applies from the next BUSY start; a countdown already
    // running is unchanged.
    impl_->Settings.BusyReads = reads < 0 ? 0 : reads;
}

void CardRegisters::SetStuckBusy(int radioMask)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    // Bit 0 is radio 0 and bit 1 is radio 1; higher bits are dropped.
    impl_->Settings.StuckBusy = radioMask & 3;
}

void CardRegisters::SetWrongEcho(bool on)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Settings.WrongEcho = on;
}

void CardRegisters::SetBlankEeprom(bool on)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Settings.BlankEeprom = on;
}

void CardRegisters::SetSignalDbm(int radio, double dbm)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    // Only the low bit picks the radio: 2 selects radio 0.
    impl_->Settings.SignalDbm[radio & 1] = dbm;
}

void CardRegisters::SetNoiseDb(double db)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Settings.NoiseDb = db < 0 ? 0 : db;
    impl_->Signal.ResetNoise();
}

void CardRegisters::SetAuxSwitches(int bits)
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    impl_->Settings.AuxSwitches = bits & 0xFF;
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
    // Out-of-range arguments answer 0, the same as a blank word.
    if (radio < 0 || radio > 1 || word < 0 || word >= CardPageWords)
        return 0;
    return impl_->Page[radio][word];
}

double CardRegisters::TunedMhz(int radio) const
{
    std::lock_guard<std::mutex> g(impl_->Lock);
    return impl_->Signal.TunedMhz(radio & 1);
}

}  // namespace sim
