// Board data: opening a real or simulated card, the radios' EEPROM pages, their parse into the
// card and capability records, the capability flags by DSP date and radio presence.
#include <chrono>
#include <cstring>
#include <thread>

#include "common/core/formatting.h"
#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/libglobals.h"
#include "driver/core/qm48class.h"
#include "platform/timerslack.h"

namespace {

// The card's steps are separated by at least their gap, and no later than need be: a load
// takes some 1,500 of them.
void SleepUs(uint32_t us) { platform::SleepAtLeastUs(us); }

// The page of every radio of a simulated card (words not listed are 0).
void FillSimulatedPage(int32_t (&page)[EepromPageWords])
{
    static constexpr int32_t IfBw[8] = {250, 500, 1000, 2000, 5000, 10000, 20000, 40000};
    static constexpr int32_t Tc[8] = {1, 10, 100, 1000, 10000, 50, 500, 5000};
    static constexpr int32_t Bands[8] = {2200, 2300, 1710, 1850, 1435, 1540, 70, 70};
    for (int32_t& w : page)
        w = 0;
    for (int i = 0; i < 8; ++i) {
        page[i] = IfBw[i];
        page[10 + i] = Tc[i];
        page[19 + i] = Bands[i];
        page[29 + i] = (i % 2 == 0) ? 293 : -1100;
    }
    page[41] = -20;
    page[45] = 576;
    page[46] = 32769;
    page[49] = 0x0315;
    page[50] = 0x2012;
    page[52] = 0x4800;
    page[53] = 1;
    page[54] = 10;
    page[55] = 0x1000;
    for (int i = 0; i < 6; ++i)
        page[56 + i] = static_cast<unsigned char>(CardSignature[i]);
}

}  // namespace

bool IsDateAtLeast(int32_t year, int32_t monthDay, int32_t refYear, int32_t refMonthDay)
{
    return year > refYear || (year == refYear && monthDay >= refMonthDay);
}

void ParseEepromPage(CardRecord& card, int32_t radio)
{
    if (radio < 0 || radio >= RadiosPerCard)
        return;
    // CardRecord is packed: work on an aligned copy of the page.
    int32_t page[EepromPageWords];
    std::memcpy(page, card.EepromPages[radio], sizeof page);
    if (radio == 0) {
        card.DspMonthDay = page[49];
        card.DspYear = page[50];
        card.RfIfPortConfig = page[51];
        card.SerialHigh = page[52];
        card.SerialLow = page[53];
        card.ExtRefInMHz = page[54];
        bool ended = false;
        for (int i = 0; i < 8; ++i) {
            const char c = static_cast<char>(page[56 + i] & 0xFF);
            ended = ended || c == '\0';
            card.Signature[i] = ended ? '\0' : c;
        }
        card.Signature[8] = '\0';
        card.HasUserAgcMod = IsDateAtLeast(card.DspYear, card.DspMonthDay, UserAgcModYear, UserAgcModMonthDay);
        card.HasAgcZeroMod = IsDateAtLeast(card.DspYear, card.DspMonthDay, AgcZeroModYear, AgcZeroModMonthDay);
        card.HasDspFlash = IsDateAtLeast(card.DspYear, card.DspMonthDay, DspFlashYear, DspFlashMonthDay);
        card.CanDoQm48C = IsDateAtLeast(card.DspYear, card.DspMonthDay, Qm48CYear, Qm48CMonthDay);
    }
    RadioCapabilityRecord& cap = card.Capability[radio];
    for (int i = 0; i < IfBwCount; ++i)
        cap.IfBwKhz[i] = page[i];
    for (int i = 0; i < AgcTcCount; ++i)
        cap.AgcTcMs[i] = page[10 + i] * 0.1;
    for (int i = 0; i < RfBandCount; ++i) {
        cap.RfBands[i].Low = page[19 + 2 * i];
        cap.RfBands[i].High = page[20 + 2 * i];
    }
    for (int i = 0; i < RssiCalCount; ++i) {
        cap.RssiCal[i].M = page[29 + 2 * i] * 0.0001;
        cap.RssiCal[i].B = static_cast<int16_t>(page[30 + 2 * i] & 0xFFFF) * 0.1;
    }
    cap.RfCompressionPoint = SignExtend(static_cast<uint32_t>(page[41]), 16);
    for (int i = 0; i < RfBandCount; ++i)
        cap.SpectralInversion[i] = ((page[55] >> (4 * i)) & 1) != 0;
    cap.MinFreqMhz = 10000.0;
    cap.MaxFreqMhz = 0.0;
    for (int i = 0; i < RfBandCount; ++i) {
        if (cap.RfBands[i].Low > 0 && cap.RfBands[i].Low < cap.MinFreqMhz)
            cap.MinFreqMhz = cap.RfBands[i].Low;
        if (cap.RfBands[i].High > 0 && cap.RfBands[i].High > cap.MaxFreqMhz)
            cap.MaxFreqMhz = cap.RfBands[i].High;
    }
}

bool qm48class::OpenPciCard()
{
    const int32_t index = Card.CardIndex;
    const std::string number = FormatFixed(2, 0, index + 1);
    if (index >= 0 && index < MaxCards)
        CensusCopy = CensusRecords[index];
    if (index >= 0 && index < MaxCards && P9080_Open(CardHandle, 0, CensusCopy)) {
        LogInfoStr(("Got the PCI driver for Qm48 card " + number).c_str(), 0, false);
        LogInfoStr("", 0, false);
        return true;
    }
    LogError("Cannot Open the Qm48 pci card for card " + number, index + 1, false);
    return false;
}

void qm48class::CarryOverRegisters()
{
    const CommandHold hold(*this, CommandHold::Wait::Load);
    if (!hold)
        return;
    WriteReg(1, ReadReg(1));
    WriteReg(2, ReadReg(5));
    WriteReg(10, ReadReg(13));
}

void qm48class::NotOpened(const std::string& why)
{
    LogInfo("card " + FormatFixed(2, 0, Card.CardIndex + 1) + " not opened: " + why, Card.CardIndex, false);
    if (ReportCardNotOpened != nullptr)
        ReportCardNotOpened(Card.CardIndex, why.c_str());
}

// Why radio 0 reads as absent, as far as its page tells.
std::string qm48class::AbsentCardReason() const
{
    if (pageBusy_[0])
        return "BUSY STILL SET on radio 1 while its EEPROM page was read";
    if (std::strncmp(Card.Signature, CardSignature, SignatureSize) != 0)
        return std::string("radio 1's EEPROM page does not carry the signature ") + CardSignature;
    return "radio 1's EEPROM page names no frequency band";
}

void qm48class::OpenRealCard()
{
    Card.CardValid = OpenPciCard();
    if (!Card.CardValid) {
        LogInfo("Could not open card driver for card " + FormatFixed(2, 0, Card.CardIndex + 1), Card.CardIndex, false);
        if (ReportCardNotOpened != nullptr)
            ReportCardNotOpened(Card.CardIndex, "the PCI driver could not open it");
        return;
    }
    for (int i = 0; i < 20; ++i)
        WriteShadow[i] = 0;
    // A program that is already ending has no use for the card: nothing is read or written.
    if (LibraryWaitsEnd())
        loadGivenUp_ = LoadGiveUp::ProgramEnding;
    else
        CarryOverRegisters();
    for (int32_t radio = 0; radio < RadiosPerCard && loadGivenUp_ == LoadGiveUp::None; ++radio) {
        ReadEepromPage(radio);
        ParseEepromPage(Card, radio);
        Card.Setup[radio].FreqMhz = Card.Capability[radio].RfBands[0].Low;
        LogDebugStep("-------  SetModeCmdToReadAmFilters", 255);
        if (const CommandHold hold(*this, CommandHold::Wait::Load); hold) {
            // The capability record is packed: read into an aligned copy (corners the read
            // does not reach keep their values).
            int32_t corners[AmLpfCount];
            std::memcpy(corners, Card.Capability[radio].AmLpfHz, sizeof corners);
            SetModeCmdToReadAmFilters(radio, corners);
            std::memcpy(Card.Capability[radio].AmLpfHz, corners, sizeof corners);
        }
        if (loadGivenUp_ == LoadGiveUp::None && LibraryWaitsEnd())
            loadGivenUp_ = LoadGiveUp::ProgramEnding;
        if (loadGivenUp_ != LoadGiveUp::None)
            break;
        if (IsRadioPresent(radio)) {
            Card.Status[radio].RadioValid = true;
            Card.NumRadios += 1;
            Card.CardValid = true;
        } else {
            if (radio == 0)
                Card.CardValid = false;
            break;
        }
    }
    if (loadGivenUp_ != LoadGiveUp::None) {
        // Board data read only in part is no board data: the card is not opened, and the log
        // says why (a card that is merely absent reads the same otherwise).
        Card.CardValid = false;
        Card.NumRadios = 0;
        for (int32_t radio = 0; radio < RadiosPerCard; ++radio)
            Card.Status[radio].RadioValid = false;
        const std::string why =
            loadGivenUp_ == LoadGiveUp::ProgramEnding ? std::string("the program is ending")
            : loadGivenUp_ == LoadGiveUp::LockHeld ? std::string("command lock held by another program")
                                          : "command lock cannot be used: " + platform::LockRefusal(CommandMutex->Name());
        NotOpened(why);
        return;
    }
    if (Card.CardValid)
        SetCardLedsNormal();
    else
        NotOpened(AbsentCardReason());
}

void qm48class::OpenSimulatedCard()
{
    for (int32_t radio = 0; radio < RadiosPerCard; ++radio) {
        MakeSimulatedEepromPage(radio);
        ParseEepromPage(Card, radio);
        Card.Setup[radio].FreqMhz = Card.Capability[radio].RfBands[0].Low;
        if (IsRadioPresent(radio)) {
            Card.Status[radio].RadioValid = true;
            Card.NumRadios += 1;
            Card.CardValid = true;
        } else {
            if (radio == 0)
                Card.CardValid = false;
            break;
        }
    }
}

void qm48class::DumpEepromPage(int32_t radio, const char* header, int32_t cardNumber, int32_t radioNumber)
{
    std::string text = header + FormatFixed(2, 0, cardNumber) + " Radio Number " + FormatFixed(2, 0, radioNumber) + "\r\n";
    for (int w = 0; w < EepromPageWords; ++w) {
        text += FormatHex(static_cast<uint32_t>(Card.EepromPages[radio][w]), 4, true) + " ";
        if (w % 8 == 7)
            text += "\r\n";
    }
    LogTextLine(text, Card.CardIndex, false);
}

void qm48class::ReadEepromPageWords(int32_t radio)
{
    // CardRecord is packed: fill an aligned page, then copy it in.
    int32_t page[EepromPageWords];
    constexpr const char* command = "ReadEepromPage";
    bool stuck = BusyWait(radio, command);
    SleepUs(CardTimes.StepSleepUs);
    for (int w = 0; w < EepromPageWords; ++w) {
        if (!stuck && LibraryWaitsEnd()) {
            // Half a page is no board data: the open gives the card up.
            loadGivenUp_ = LoadGiveUp::ProgramEnding;
            stuck = true;
        }
        if (stuck) {
            // Once BUSY has stayed set the words read 0 anyway; the rest of the page is not
            // worth three more 5 s waits a word.
            page[w] = 0;
            continue;
        }
        SetModeCmdToReadEepromWord(radio, w);
        stuck = BusyWait(radio, command);
        SleepUs(CardTimes.StepSleepUs);
        page[w] = stuck ? 0 : (ModeReply(radio, command) >> 8) & 0xFFFF;
        stuck = stuck || BusyWait(radio, command);
        SleepUs(CardTimes.StepSleepUs);
    }
    // The zeros that follow are no board data: the open says so (the wait that gave up logged
    // it), or the radio merely reads absent.
    if (stuck && loadGivenUp_ != LoadGiveUp::ProgramEnding)
        pageBusy_[radio] = true;
    std::memcpy(Card.EepromPages[radio], page, sizeof page);
}

void qm48class::ReadEepromPage(int32_t radio)
{
    if (!ValidRadio(radio))
        return;
    LogInfo("------ EEPROM for Card " + FormatFixed(2, 0, Card.CardIndex + 1) + " Radio Number " +
                FormatFixed(2, 0, radio + 1) + " ------",
            radio, false);
    if (const CommandHold hold(*this, CommandHold::Wait::Load); hold)
        ReadEepromPageWords(radio);
    DumpEepromPage(radio, " (Pg0) EEPROM data values for Card Number ", Card.CardIndex, radio);
    LogInfo("------  ------", Card.CardIndex, false);
}

void qm48class::MakeSimulatedEepromPage(int32_t radio)
{
    if (!ValidRadio(radio))
        return;
    LogInfo("------ FAKE EEPROM for Card " + FormatFixed(2, 0, Card.CardIndex + 1) + " Radio Number " +
                FormatFixed(2, 0, radio + 1) + " ------",
            radio, false);
    int32_t page[EepromPageWords];
    FillSimulatedPage(page);
    std::memcpy(Card.EepromPages[radio], page, sizeof page);
    DumpEepromPage(radio, " pg0 fake EEPROM data values for Card Number ", Card.CardIndex, radio);
    LogInfo("------  ------", Card.CardIndex, false);
}

bool qm48class::IsRadioPresent(int32_t radio)
{
    if (!ValidRadio(radio) || std::strncmp(Card.Signature, CardSignature, SignatureSize) != 0)
        return false;
    for (int w = 19; w <= 25; ++w) {
        if (Card.EepromPages[radio][w] != 0)
            return true;
    }
    return false;
}
