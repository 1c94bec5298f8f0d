/*
 * Builds CardSettings from the board's section, starting from the struct's defaults. Each key that
 * is present and parses overrides its field, some with clamps or range checks; an absent or
 * unparsable key keeps the default.
 */
#include "sim/cardsettings.h"

#include "sim/cardmodelstore.h"

namespace sim {

CardSettings ReadCardSettings(const CardModelStore& store, int boardIndex)
{
    CardSettings c;
    int64_t v = 0;
    double d = 0;
    // The default serial is offset by the board index so boards differ. A Serial key replaces it
    // outright, without the offset.
    c.Serial += static_cast<uint32_t>(boardIndex);
    if (store.ReadNumber("Radios", v))
        c.Radios = v < 1 ? 1 : (v > 2 ? 2 : static_cast<int>(v));
    // A DspDate of zero or below is ignored and the default stays.
    if (store.ReadNumber("DspDate", v) && v > 0)
        c.DspDate = v;
    if (store.ReadNumber("Serial", v))
        c.Serial = static_cast<uint32_t>(v);
    std::string s;
    if (store.ReadText("Signature", s))
        c.Signature = s;
    if (store.ReadDouble("ExtRefInputMhz", d))
        c.ExtRefInputMhz = d;
    if (store.ReadNumber("BusyReads", v))
        c.BusyReads = v < 0 ? 0 : static_cast<int>(v);
    if (store.ReadNumber("StuckBusy", v))
        c.StuckBusy = static_cast<int>(v) & 3;
    if (store.ReadNumber("StuckBusyAfterMs", v))
        c.StuckBusyAfterMs = v < 0 ? 0 : v;
    if (store.ReadNumber("WrongEcho", v))
        c.WrongEcho = v != 0;
    if (store.ReadNumber("BlankEeprom", v))
        c.BlankEeprom = v != 0;
    if (store.ReadNumber("AgcZeroTakes", v))
        c.AgcZeroTakes = v != 0;
    if (store.ReadDouble("SignalDbm0", d))
        c.SignalDbm[0] = d;
    if (store.ReadDouble("SignalDbm1", d))
        c.SignalDbm[1] = d;
    if (store.ReadDouble("NoiseDb", d))
        c.NoiseDb = d < 0 ? 0 : d;
    if (store.ReadNumber("AuxSwitches", v))
        c.AuxSwitches = static_cast<int>(v) & 0xFF;
    // Values outside 1..1999 keep the default rather than being clamped, unlike DigipotDefault,
    // which is clamped to 0..99.
    if (store.ReadNumber("AmFilterStepHz", v) && v > 0 && v < 2000)
        c.AmFilterStepHz = static_cast<int>(v);
    if (store.ReadNumber("DigipotDefault", v))
        c.DigipotDefault = static_cast<uint8_t>(v < 0 ? 0 : (v > 99 ? 99 : v));
    if (store.ReadText("DspCaptureFile", s))
        c.DspCaptureFile = s;
    return c;
}

}  // namespace sim
