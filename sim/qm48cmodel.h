// Downconverter model: a frame-in, frame-out responder for the five commands of the serial link
// (ping, tune, status, secondary, EEPROM page), with band tables, mixer sense, status bits,
// EEPROM page 0, identity text and DSP date, and fault knobs. It knows nothing of transports:
// feed it the bytes that arrived, send back the bytes it returns (see qm48ctransports.h).
// It parses frames on its own (not with the driver's code), so it checks the driver independently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An input band (MHz, inclusive) and the local oscillator that moves it to the output.
struct Qm48CModelBand {
    uint16_t LowerMhz = 0;
    uint16_t UpperMhz = 0;
    double LoMhz = 0.0;
};

enum class Qm48CMixerSense {
    HighSideLo,   // out = LO - in (spectrum inverted), the usual C-band block
    LowSideLo,    // out = in - LO
};

// Faults, applied to every reply while set. Transports act on LateMs and HangUp; the stream
// server also on HoldReply.
struct Qm48CModelKnobs {
    bool Silent = false;             // requests are read, nothing is answered
    int32_t TruncateTo = -1;         // >= 0: the reply is cut to this many bytes
    int32_t WrongEchoIndex = -1;     // 0..5: that header byte of the reply is wrong (inverted)
    uint32_t LateMs = 0;             // the reply leaves this late
    int32_t JunkBytes = 0;           // bytes of junk sent ahead of the reply
    bool HangUp = false;             // the line is hung up when a request arrives
    bool HoldReply = false;          // the next reply waits for the next request (or until cleared)
};

class Qm48CModel {
public:
    static constexpr int32_t MaxRequestData = 64;   // longer requests are not ours: dropped, resync
    static constexpr uint8_t JunkByte = 0xA5;

    // The defaults below: B bands 0 to 3 are the model card's RF bands, and the A bands
    // (UseDefaultBands, high side) take 3400-4200 MHz into them.
    //
    // An input in an A band is down-converted through that band's LO. An input in a B band (and
    // in no A band) is passed through as it is, the status then reporting bypass: the B bands are
    // the frequencies the unit hands straight to the card, which the driver offers and tunes
    // into, and in which it looks up the card's band for the output.
    Qm48CModel();

    // Takes received bytes; every request frame they complete appends its reply (faults applied)
    // to `reply`. Bytes before a 2C 00 header are skipped. Returns the number of requests
    // completed by these bytes.
    int32_t Feed(const uint8_t* bytes, size_t count, std::vector<uint8_t>& reply);
    void Reset();   // forgets a partial frame

    // Reply of one whole request frame, no faults applied; empty for an unknown command or a
    // frame whose length is wrong for its command.
    std::vector<uint8_t> Answer(const uint8_t* frame, size_t length);

    // Output frequency in 10-kHz steps for an input in 10-kHz steps: down-converted in an A band,
    // the input itself in a B band, 0 outside every band.
    int64_t OutputSteps(int64_t inputSteps) const;

    // The default A bands for this mixer sense: 3400-4150 MHz comes out at 400-1150 (the card's
    // band 3), 4150-4200 MHz at 1490-1540 (high side) or 1435-1485 (low side), inside the card's
    // band 2. No part is wider than the card band it feeds, so every frequency the unit offers
    // reaches the card in one of its bands. Rebuilds the EEPROM page.
    void UseDefaultBands(Qm48CMixerSense sense);

    // Builds EEPROM page 0 from the band tables, ids and serial number (words 0-7 A bands,
    // 10-19 B bands, 47 group, 48 channel, 52/53 serial); called by the constructor, call it
    // again after changing those fields. Other words keep what they hold.
    void RebuildEeprom();

    // ---- configuration (set before or between requests)
    Qm48CModelBand BandsA[4];
    uint16_t BandsB[5][2] = {};       // lower, upper
    Qm48CMixerSense MixerSense = Qm48CMixerSense::HighSideLo;
    bool LockBit = true;              // status bit 2 (only while tuned inside an A band)
    bool StatusBit1 = false;          // status bit 1
    bool DownConvertBit = true;       // status bit 0: set = down-converts, clear = bypass (always
                                      // clear while tuned into a B band)
    uint16_t GroupId = 1;
    uint16_t ChannelId = 2;
    uint32_t SerialNumber = 0x00C48001;
    uint16_t EepromPage0[64] = {};
    char Identity[4] = {'Q', 'M', '4', 'C'};   // no terminating zero when all four are used
    uint32_t DspDate = 0x20120315;
    int16_t ReplyWord1 = -200;
    int16_t ReplyWord2 = 10;
    Qm48CModelKnobs Knobs;

    // ---- what the model saw
    int32_t Requests[5] = {};         // ping, tune, status, secondary, EEPROM page
    int32_t UnknownRequests = 0;
    int32_t SkippedBytes = 0;         // junk before a header, dropped oversize frames
    uint8_t LastTuneWord[4] = {};
    int64_t LastTuneSteps = -1;       // requested input in 10-kHz steps, -1 before the first tune
    uint8_t LastSecondary[6] = {};
    int32_t BlinkCount = 0;

private:
    const Qm48CModelBand* BandAFor(int64_t inputSteps) const;   // null outside every A band
    bool InBandB(int64_t inputSteps) const;

    std::vector<uint8_t> pending_;
    bool tuned_ = false;      // inside an A band after the last tune
    bool bypassed_ = false;   // inside a B band (and no A band) after the last tune
};
