/*
 * Builds and parses the downconverter's serial frames: a six-byte header (two header bytes, then
 * the command and the data length, each low byte first) followed by the data. A caller assembles a
 * request with BuildQm48CRequest, measures a reply with Qm48CFrameLength, compares its header with
 * the command's ExpectedHeader through Qm48CEchoMismatch, and then passes it to that command's
 * decoder. Each decoder rejects a buffer shorter than its command's ReplyLength. Words from the
 * EEPROM page supply the serial number and the band tables, and Qm48CTimes holds the link waits
 * for the whole process.
 */
#include "driver/core/qm48cprotocol.h"

#include <cmath>
#include <cstring>

// The empty braces take every default member initialiser of Qm48CTiming, and constinit makes the
// value ready before any dynamic initialisation, so code in other translation units can read it
// during start-up.
constinit Qm48CTiming Qm48CTimes{};

void CopyQm48CPortConfig(const Qm48CPortConfig& from, Qm48CPortConfig& to)
{
    // A plain byte copy is valid here because every member is a trivially copyable integer or char
    // array.
    std::memcpy(&to, &from, sizeof to);
}

void SetQm48CPortName(Qm48CPortConfig& config, int32_t portIndex)
{
    // Clearing first means a rejected index leaves an empty name, and a short name never keeps the
    // tail bytes of an earlier, longer one.
    std::memset(config.PortName, 0, sizeof config.PortName);
    if (portIndex < 0 || portIndex > 31)
        return;
    // "\\.\COM32" is 9 characters, so the 10-character cut never bites.
    std::string name = "\\\\.\\COM" + std::to_string(portIndex + 1);
    if (name.size() > 10)
        name.resize(10);
    // No terminator is copied: at most 10 of the 32 bytes are written, so the memset above
    // supplies it.
    std::memcpy(config.PortName, name.data(), name.size());
}

Qm48CPortConfig Qm48CDefaultPortConfig()
{
    Qm48CPortConfig c{};
    c.PortNum = 0;
    SetQm48CPortName(c, 0);
    c.BaudRate = 6;
    c.UserDefBaudRate = 9600;
    c.FlowControl = 0;
    c.DataBits = 3;
    c.Parity = 0;
    c.StopBits = 0;
    c.MonitorModem = 0;
    c.MaxRxBufSize = 1;
    c.MaxTxBufSize = 0;
    return c;
}

const Qm48CCommandFrame* FindQm48CCommand(uint16_t code)
{
    // A linear scan over the five frames. Their codes are all different, so the first match is the
    // only match.
    static constexpr const Qm48CCommandFrame* all[] = {&Qm48CPingFrame, &Qm48CTuneFrame, &Qm48CStatusFrame,
                                                      &Qm48CSecondaryFrame, &Qm48CEepromPageFrame};
    for (const Qm48CCommandFrame* s : all)
        if (s->Code == code)
            return s;
    return nullptr;
}

int32_t BuildQm48CRequest(const uint8_t header[2], uint16_t command, int32_t dataLength, const uint8_t* data,
                          uint8_t* frame, int32_t frameCapacity)
{
    if (header == nullptr || frame == nullptr || dataLength < 0 || dataLength > Qm48CMaxDataBytes)
        return -1;
    if (dataLength > 0 && data == nullptr)
        return -1;
    // dataLength is capped at 16384, so the total always fits both the 16-bit length field and
    // Qm48CFrameBufferSize.
    const int32_t length = Qm48CHeaderSize + dataLength;
    if (frameCapacity < length)
        return -1;
    frame[0] = header[0];
    frame[1] = header[1];
    // Low byte first, so the reply to command 0x1001 echoes it as bytes 01 10, the order used in
    // the Secondary frame's expected header.
    frame[2] = static_cast<uint8_t>(command & 0xFF);
    frame[3] = static_cast<uint8_t>(command >> 8);
    frame[4] = static_cast<uint8_t>(dataLength & 0xFF);
    frame[5] = static_cast<uint8_t>((dataLength >> 8) & 0xFF);
    if (dataLength > 0)
        std::memcpy(frame + Qm48CHeaderSize, data, static_cast<size_t>(dataLength));
    return length;
}

int32_t Qm48CFrameLength(const uint8_t* frame, int32_t available)
{
    if (frame == nullptr || available < Qm48CHeaderSize)
        return -1;
    // For example, bytes 4 and 5 of 0x80 0x00 give 6 + 128 = 134, which is the EEPROM page reply
    // length.
    const int32_t length = Qm48CHeaderSize + frame[4] + 256 * frame[5];
    return length > available ? -1 : length;
}

void BuildQm48CTuneWord(double mhz, uint8_t out[4])
{
    // 10-kHz steps first, with the epsilon, then integer division: the plain floor of
    // (h mod 1e6) x 1e-4 sends one step low for thousands of frequencies (4000.07 x 1e6 is
    // 4000069999.99...). Beyond 2^40 steps the low bits are all that is sent anyway.
    int64_t steps = 0;
    if (std::isfinite(mhz) && mhz > 0.0 && mhz < 1e10)
        steps = static_cast<int64_t>(std::floor(mhz * 100.0 + 1e-6));
    const int64_t whole = steps / 100;
    out[0] = 0;
    out[1] = static_cast<uint8_t>(steps % 100);
    out[2] = static_cast<uint8_t>(whole % 256);
    out[3] = static_cast<uint8_t>((whole / 256) & 0xFF);
}

int32_t Qm48CEchoMismatch(const uint8_t* reply, int32_t replyLength, const Qm48CCommandFrame& command)
{
    for (int32_t i = 0; i < Qm48CHeaderSize; ++i) {
        // The null and length checks sit inside the loop, so a short reply reports the index where
        // its bytes run out, and a null reply reports 0.
        if (reply == nullptr || i >= replyLength)
            return i;
        if (reply[i] != command.ExpectedHeader[i])
            return i;
    }
    return -1;
}

bool DecodeQm48CTuneReply(const uint8_t* reply, int32_t length, Qm48CTuning& tuning)
{
    if (reply == nullptr || length < Qm48CTuneFrame.ReplyLength)
        return false;
    tuning.OutHundredths = reply[7];
    tuning.OutMhzLow = reply[8];
    tuning.OutMhzHigh = reply[9];
    // These words are big-endian and signed, unlike the header's length field: bytes FF F6 give
    // -10, so ReplyValue1 is -1.0.
    tuning.ReplyWord1 = static_cast<int16_t>(static_cast<uint16_t>(reply[10] << 8 | reply[11]));
    tuning.ReplyValue1 = tuning.ReplyWord1 * 0.1;
    tuning.ReplyWord2 = static_cast<int16_t>(static_cast<uint16_t>(reply[12] << 8 | reply[13]));
    tuning.ReplyValue2 = tuning.ReplyWord2 * 0.1;
    // This reverses the tune word layout. A reply of all-zero frequency bytes is marked invalid
    // but is still stored.
    tuning.OutputMhz = reply[9] * 256.0 + reply[8] + reply[7] * 0.01;
    tuning.OutputValid = reply[7] != 0 || reply[8] != 0 || reply[9] != 0;
    return true;
}

bool DecodeQm48CStatusReply(const uint8_t* reply, int32_t length, bool& lockBit, bool& statusBit1,
                            bool& downConvertBit)
{
    if (reply == nullptr || length < Qm48CStatusFrame.ReplyLength)
        return false;
    const uint8_t status = reply[6];
    lockBit = (status & Qm48CLockMask) != 0;
    statusBit1 = (status & Qm48CStatusBit1Mask) != 0;
    downConvertBit = (status & Qm48CDownConvertMask) != 0;
    return true;
}

bool DecodeQm48CIdentityReply(const uint8_t* reply, int32_t length, std::string& text)
{
    if (reply == nullptr || length < Qm48CSecondaryFrame.ReplyLength)
        return false;
    text.clear();
    for (int i = 6; i < 10 && reply[i] != 0; ++i)
        text += static_cast<char>(reply[i]);
    return true;
}

bool DecodeQm48CDspDateReply(const uint8_t* reply, int32_t length, int32_t& dspDate)
{
    if (reply == nullptr || length < Qm48CSecondaryFrame.ReplyLength)
        return false;
    // Big-endian. A first byte of 0x80 or more turns dspDate negative through the 32-bit cast.
    const uint32_t v = (uint32_t{reply[6]} << 24) | (uint32_t{reply[7]} << 16) | (uint32_t{reply[8]} << 8) |
                       uint32_t{reply[9]};
    dspDate = static_cast<int32_t>(v);
    return true;
}

bool DecodeQm48CEepromReply(const uint8_t* reply, int32_t length, uint16_t words[Qm48CEepromWordCount])
{
    if (reply == nullptr || words == nullptr || length < Qm48CEepromPageFrame.ReplyLength)
        return false;
    for (int i = 0; i < Qm48CEepromWordCount; ++i)
        words[i] = static_cast<uint16_t>(reply[6 + 2 * i] | (reply[7 + 2 * i] << 8));
    return true;
}

int32_t Qm48CSerialNumberOf(const uint16_t words[Qm48CEepromWordCount])
{
    // Word 52 of 0x8000 or more makes a value past int32: kept as its 32-bit pattern.
    return static_cast<int32_t>((uint32_t{words[52]} << 16) | words[53]);
}

void Qm48CBandsFromEeprom(const uint16_t words[Qm48CEepromWordCount], Qm48CBand bandsA[Qm48CBandsA],
                          Qm48CBand bandsB[Qm48CBandsB])
{
    for (int i = 0; i < Qm48CBandsA; ++i) {
        bandsA[i].Lower = words[2 * i];
        bandsA[i].Upper = words[2 * i + 1];
        // The subtraction is done on doubles, so an upper word below the lower one gives a
        // negative width instead of wrapping around.
        bandsA[i].Width = bandsA[i].Upper - bandsA[i].Lower;
    }
    for (int i = 0; i < Qm48CBandsB; ++i) {
        // B bands start at word 10, after the A pairs in words 0..7, so words 8 and 9 are never
        // read.
        bandsB[i].Lower = words[10 + 2 * i];
        bandsB[i].Upper = words[11 + 2 * i];
        bandsB[i].Width = bandsB[i].Upper - bandsB[i].Lower;
    }
}

std::string Qm48CHexBytes(const uint8_t* bytes, int32_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    if (bytes == nullptr || count <= 0)
        return out;
    out.reserve(static_cast<size_t>(count) * 3);
    for (int32_t i = 0; i < count; ++i) {
        // High nibble first, so 0x2C becomes "2C". Each byte adds three characters, which matches
        // the reserve, including the blank after the last byte.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
        out += ' ';
    }
    return out;
}
