/*
 * Implements the downconverter model's frame protocol: a request is the header 2C 00, a
 * little-endian 16-bit command code, a little-endian 16-bit data length and that many data bytes.
 * Feed collects bytes in pending_, resynchronises on the header and hands each complete frame to
 * Answer, then applies the fault knobs to the reply. Answer checks the frame against the command
 * table and fills the reply. A tune sets tuned_ and bypassed_, which a later status request
 * reports. The band tables and ids reach the EEPROM page only through RebuildEeprom.
 */
#include "sim/qm48cmodel.h"

#include <cstring>

#include "sim/cardeeprompage.h"

namespace {

// First two bytes of every request and every reply.
constexpr uint8_t H0 = 0x2C;
constexpr uint8_t H1 = 0x00;

// Command table of the unit: code, request data bytes, reply data bytes.
struct CommandShape {
    uint16_t Code;
    int32_t RequestData;
    int32_t ReplyData;
};
// Order matches Requests[], which Answer increments by this index; a frame whose length field
// differs from RequestData is rejected.
constexpr CommandShape Shapes[5] = {
    {0x0000, 0, 0},     // ping
    {0x1000, 4, 8},     // tune
    {0x2000, 0, 4},     // status
    {0x1001, 6, 4},     // secondary
    {0x2009, 1, 128},   // EEPROM page
};

int FindShape(uint16_t code)
{
    for (int i = 0; i < 5; ++i)
        if (Shapes[i].Code == code)
            return i;
    return -1;
}

// Echoes the code and gives the reply's data length, both little-endian, then zeroed data; the
// status reply, for example, is 2C 00 00 20 04 00 followed by four zero bytes.
std::vector<uint8_t> ReplyHeader(uint16_t code, int32_t dataBytes)
{
    std::vector<uint8_t> r(6 + static_cast<size_t>(dataBytes), 0);
    r[0] = H0;
    r[1] = H1;
    r[2] = static_cast<uint8_t>(code & 0xFF);
    r[3] = static_cast<uint8_t>(code >> 8);
    r[4] = static_cast<uint8_t>(dataBytes & 0xFF);
    r[5] = static_cast<uint8_t>(dataBytes >> 8);
    return r;
}

}  // namespace

Qm48CModel::Qm48CModel()
{
    // The output bands, each at the index of the card's RF band it feeds: the driver selects the
    // card band by this index and prefers an exact match of the edges, so a tuned radio behind
    // the unit lands in a band of the model card and receives its signal.
    for (int i = 0; i < 4; ++i) {
        BandsB[i][0] = sim::ModelCardRfBands[i][0];
        BandsB[i][1] = sim::ModelCardRfBands[i][1];
    }
    // UseDefaultBands ends in RebuildEeprom, so the B bands must already be filled here.
    UseDefaultBands(Qm48CMixerSense::HighSideLo);
}

void Qm48CModel::UseDefaultBands(Qm48CMixerSense sense)
{
    // Input band and the card band it comes out in.
    static constexpr struct {
        uint16_t Lower, Upper;
        int CardBand;
    } Parts[] = {{3400, 4150, 3}, {4150, 4200, 2}};
    MixerSense = sense;
    for (Qm48CModelBand& band : BandsA)
        band = {};
    int i = 0;
    for (const auto& part : Parts) {
        const uint16_t* card = sim::ModelCardRfBands[part.CardBand];
        // High side: the lower input edge comes out at the card band's upper edge; low side: at
        // its lower edge.
        const double lo = sense == Qm48CMixerSense::HighSideLo ? card[1] + part.Lower : part.Lower - card[0];
        BandsA[i++] = {part.Lower, part.Upper, lo};
    }
    RebuildEeprom();
}

void Qm48CModel::RebuildEeprom()
{
    for (int i = 0; i < 4; ++i) {
        EepromPage0[2 * i] = BandsA[i].LowerMhz;
        EepromPage0[2 * i + 1] = BandsA[i].UpperMhz;
    }
    // All five B bands are written, including the fifth, which the constructor leaves zero; words
    // 8, 9 and 20 onward other than 47, 48, 52 and 53 are not touched.
    for (int i = 0; i < 5; ++i) {
        EepromPage0[10 + 2 * i] = BandsB[i][0];
        EepromPage0[11 + 2 * i] = BandsB[i][1];
    }
    EepromPage0[47] = GroupId;
    EepromPage0[48] = ChannelId;
    // High half first, so 0x00C48001 gives word 52 = 0x00C4 and word 53 = 0x8001.
    EepromPage0[52] = static_cast<uint16_t>(SerialNumber >> 16);
    EepromPage0[53] = static_cast<uint16_t>(SerialNumber & 0xFFFF);
}

void Qm48CModel::Reset() { pending_.clear(); }

const Qm48CModelBand* Qm48CModel::BandAFor(int64_t inputSteps) const
{
    for (const Qm48CModelBand& b : BandsA) {
        // Edges are inclusive in 10-kHz steps (MHz × 100); the first match wins, so 4150 MHz,
        // shared by both default parts, goes to the first.
        if (b.UpperMhz > b.LowerMhz && inputSteps >= int64_t{b.LowerMhz} * 100 && inputSteps <= int64_t{b.UpperMhz} * 100)
            return &b;
    }
    return nullptr;
}

bool Qm48CModel::InBandB(int64_t inputSteps) const
{
    for (const auto& b : BandsB) {
        if (b[1] > b[0] && inputSteps >= int64_t{b[0]} * 100 && inputSteps <= int64_t{b[1]} * 100)
            return true;
    }
    return false;
}

int64_t Qm48CModel::OutputSteps(int64_t inputSteps) const
{
    if (const Qm48CModelBand* b = BandAFor(inputSteps)) {
        // LO rounded to the nearest step; a result at or below zero is reported as 0, the same as
        // outside every band.
        const int64_t lo = static_cast<int64_t>(b->LoMhz * 100.0 + 0.5);
        const int64_t out = MixerSense == Qm48CMixerSense::HighSideLo ? lo - inputSteps : inputSteps - lo;
        return out > 0 ? out : 0;
    }
    return InBandB(inputSteps) ? inputSteps : 0;
}

std::vector<uint8_t> Qm48CModel::Answer(const uint8_t* frame, size_t length)
{
    if (frame == nullptr || length < 6 || frame[0] != H0 || frame[1] != H1)
        return {};
    const uint16_t code = static_cast<uint16_t>(frame[2] | (frame[3] << 8));
    const int32_t n = frame[4] | (frame[5] << 8);
    const int shape = FindShape(code);
    // Extra bytes beyond the declared length are ignored; a failed check counts as an unknown
    // request and gives no reply.
    if (shape < 0 || n != Shapes[shape].RequestData || length < 6 + static_cast<size_t>(n)) {
        ++UnknownRequests;
        return {};
    }
    ++Requests[shape];
    const uint8_t* data = frame + 6;
    std::vector<uint8_t> r = ReplyHeader(code, Shapes[shape].ReplyData);
    switch (code) {
    case 0x1000: {
        std::memcpy(LastTuneWord, data, 4);
        const int64_t whole = data[3] * 256 + data[2];
        LastTuneSteps = whole * 100 + data[1];
        const int64_t out = OutputSteps(LastTuneSteps);
        tuned_ = out > 0 && BandAFor(LastTuneSteps) != nullptr;
        bypassed_ = out > 0 && !tuned_;
        const int64_t outWhole = out / 100;
        r[7] = static_cast<uint8_t>(out % 100);
        r[8] = static_cast<uint8_t>(outWhole & 0xFF);
        r[9] = static_cast<uint8_t>((outWhole >> 8) & 0xFF);
        r[10] = static_cast<uint8_t>(static_cast<uint16_t>(ReplyWord1) >> 8);
        r[11] = static_cast<uint8_t>(static_cast<uint16_t>(ReplyWord1) & 0xFF);
        r[12] = static_cast<uint8_t>(static_cast<uint16_t>(ReplyWord2) >> 8);
        r[13] = static_cast<uint8_t>(static_cast<uint16_t>(ReplyWord2) & 0xFF);
        break;
    }
    case 0x2000:
        // Lock needs a tune inside an A band; the down-convert bit is cleared after a bypass tune.
        r[6] = static_cast<uint8_t>(((LockBit && tuned_) ? 0x04 : 0) | (StatusBit1 ? 0x02 : 0) |
                                    ((DownConvertBit && !bypassed_) ? 0x01 : 0));
        break;
    case 0x1001:
        std::memcpy(LastSecondary, data, 6);
        // Sub-command 04 counts a blink, 02 00 returns the identity, 02 02 the DSP date
        // big-endian; any other answers with zeros.
        if (data[0] == 0x04) {
            ++BlinkCount;
        } else if (data[0] == 0x02 && data[1] == 0x00) {
            std::memcpy(&r[6], Identity, 4);
        } else if (data[0] == 0x02 && data[1] == 0x02) {
            r[6] = static_cast<uint8_t>(DspDate >> 24);
            r[7] = static_cast<uint8_t>(DspDate >> 16);
            r[8] = static_cast<uint8_t>(DspDate >> 8);
            r[9] = static_cast<uint8_t>(DspDate);
        }
        break;
    case 0x2009:
        // Only page 0 has content, sent as little-endian words; other pages read as zeros.
        if (data[0] == 0) {
            for (int i = 0; i < 64; ++i) {
                r[6 + 2 * i] = static_cast<uint8_t>(EepromPage0[i] & 0xFF);
                r[7 + 2 * i] = static_cast<uint8_t>(EepromPage0[i] >> 8);
            }
        }
        break;
    default:
        break;
    }
    return r;
}

int32_t Qm48CModel::Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& reply)
{
    int32_t completed = 0;
    for (size_t i = 0; i < count; ++i) {
        pending_.push_back(bytes[i]);
        // Resynchronise on the header: anything before 2C 00 is not a request.
        while (!pending_.empty() && pending_[0] != H0) {
            pending_.erase(pending_.begin());
            ++SkippedBytes;
        }
        // Drops only the first byte, so 2C 2C keeps the second 2C as a header start.
        if (pending_.size() >= 2 && pending_[1] != H1) {
            pending_.erase(pending_.begin());
            ++SkippedBytes;
            continue;
        }
        if (pending_.size() < 6)
            continue;
        const int32_t n = pending_[4] | (pending_[5] << 8);
        // Dropping a single byte and rescanning lets a real header inside the bogus frame still be
        // found.
        if (n > MaxRequestData) {   // never buffer a length a peer made up
            pending_.erase(pending_.begin());
            ++SkippedBytes;
            continue;
        }
        if (pending_.size() < 6 + static_cast<size_t>(n))
            continue;
        // Checked after each byte, so pending_ holds exactly one frame here.
        std::vector<uint8_t> r = Answer(pending_.data(), pending_.size());
        pending_.clear();
        ++completed;
        // Silent, hung-up and unknown requests still count as completed.
        if (Knobs.Silent || Knobs.HangUp || r.empty())
            continue;
        if (Knobs.WrongEchoIndex >= 0 && Knobs.WrongEchoIndex < 6)
            r[static_cast<size_t>(Knobs.WrongEchoIndex)] ^= 0xFF;
        // Truncation applies to the reply itself; the junk bytes go ahead of it and are not cut.
        if (Knobs.TruncateTo >= 0 && static_cast<size_t>(Knobs.TruncateTo) < r.size())
            r.resize(static_cast<size_t>(Knobs.TruncateTo));
        for (int32_t j = 0; j < Knobs.JunkBytes; ++j)
            reply.push_back(JunkByte);
        reply.insert(reply.end(), r.begin(), r.end());
    }
    return completed;
}
