// Downconverter wire format and records: request and reply frames, the five commands with their
// fixed reply lengths and expected headers, the tune word, reply decoding, and the link's waits.
// Pure functions, no I/O; every decoder checks the length it is given before it reads a byte.
#pragma once

#include "receiver/qm48cbandedge.h"

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------- records

struct Qm48CPortConfig {
    int32_t PortNum;           // 0..31 = COM1..COM32
    char PortName[32];         // "\\.\COMn", kept and stored; ports are opened by PortNum
    int32_t BaudRate;          // index 0..19 into the rate table, 20 = UserDefBaudRate
    int32_t UserDefBaudRate;
    int32_t FlowControl;       // 0 none, 1 CTS, 2 DSR, 3 DTR, 4 XON/XOFF, 5 RTS
    int32_t DataBits;          // 0..3 = 5..8 bits
    int32_t Parity;            // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int32_t StopBits;          // 0 one, 1 one and a half, 2 two
    uint8_t MonitorModem;
    int32_t MaxRxBufSize;      // bytes asked for per read
    int32_t MaxTxBufSize;      // bytes per write
};

struct Qm48CTuning {
    double RequestedMhz;
    uint8_t OutHundredths;
    uint8_t OutMhzLow;
    uint8_t OutMhzHigh;
    bool OutputValid;
    double OutputMhz;
    int16_t ReplyWord1;
    int16_t ReplyWord2;
    double ReplyValue2;
    double ReplyValue1;
};

struct Qm48CBand {
    double Upper;
    double Lower;
    double Width;   // Upper - Lower; 0 = absent
};


inline constexpr int Qm48CEepromWordCount = 64;
inline constexpr int Qm48CBandsA = 4;
inline constexpr int Qm48CBandsB = 5;

struct Qm48CConfiguration {
    char Signature[64];
    int32_t SerialNumber;
    int32_t DspDate;
    int32_t GroupId;
    int32_t ChannelId;
    uint16_t EepromWords[Qm48CEepromWordCount];
    Qm48CBand AvailableBandsA[Qm48CBandsA];
    Qm48CBand AvailableBandsB[Qm48CBandsB];
    Qm48CBand PreferredBands[Qm48CBandsB];
    bool LockBit;
    bool StatusBit1;
    bool DownConvertBit;
};

struct Qm48CRecord {
    Qm48CPortConfig PortConfig;
    Qm48CTuning Tuning;
    Qm48CConfiguration Configuration;
};

void CopyQm48CPortConfig(const Qm48CPortConfig& from, Qm48CPortConfig& to);

// The serial port's defaults: COM1, rate index 6 (9600), 8N1, no flow control, one-byte reads.
Qm48CPortConfig Qm48CDefaultPortConfig();

// "\\.\" + "COM1".."COM32" into PortName (at most 10 characters); an index outside 0..31 leaves
// the name empty.
void SetQm48CPortName(Qm48CPortConfig& config, int32_t portIndex);

// ---------------------------------------------------------------- frames and commands

inline constexpr uint8_t Qm48CHeaderByte0 = 0x2C;
inline constexpr uint8_t Qm48CHeaderByte1 = 0x00;
inline constexpr int32_t Qm48CHeaderSize = 6;
inline constexpr int32_t Qm48CMaxDataBytes = 16384;
inline constexpr int32_t Qm48CFrameBufferSize = Qm48CHeaderSize + Qm48CMaxDataBytes;   // 16,390
inline constexpr int32_t Qm48CReplyBufferSize = 256;   // the command operations' reply buffer

inline constexpr uint16_t Qm48CCmdPing = 0x0000;
inline constexpr uint16_t Qm48CCmdTune = 0x1000;
inline constexpr uint16_t Qm48CCmdStatus = 0x2000;
inline constexpr uint16_t Qm48CCmdSecondary = 0x1001;
inline constexpr uint16_t Qm48CCmdEepromPage = 0x2009;

struct Qm48CCommandFrame {
    uint16_t Code;
    int32_t DataLength;      // N of the request
    int32_t ReplyLength;     // whole reply frame, 6 + M
    uint8_t ExpectedHeader[Qm48CHeaderSize];
};

inline constexpr Qm48CCommandFrame Qm48CPingFrame{Qm48CCmdPing, 0, 6, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00}};
inline constexpr Qm48CCommandFrame Qm48CTuneFrame{Qm48CCmdTune, 4, 14, {0x2C, 0x00, 0x00, 0x10, 0x08, 0x00}};
inline constexpr Qm48CCommandFrame Qm48CStatusFrame{Qm48CCmdStatus, 0, 10, {0x2C, 0x00, 0x00, 0x20, 0x04, 0x00}};
inline constexpr Qm48CCommandFrame Qm48CSecondaryFrame{Qm48CCmdSecondary, 6, 10, {0x2C, 0x00, 0x01, 0x10, 0x04, 0x00}};
inline constexpr Qm48CCommandFrame Qm48CEepromPageFrame{Qm48CCmdEepromPage, 1, 134,
                                                      {0x2C, 0x00, 0x09, 0x20, 0x80, 0x00}};

// The frame layout of a command code; null for a code outside the five.
const Qm48CCommandFrame* FindQm48CCommand(uint16_t code);

inline constexpr int32_t Qm48CSubCommandSize = 6;
inline constexpr uint8_t Qm48CBlinkSubCommand[Qm48CSubCommandSize] = {0x04, 0, 0, 0, 0, 0};
inline constexpr uint8_t Qm48CIdentitySubCommand[Qm48CSubCommandSize] = {0x02, 0x00, 0, 0, 0, 0};
inline constexpr uint8_t Qm48CDspDateSubCommand[Qm48CSubCommandSize] = {0x02, 0x02, 0, 0, 0, 0};

// Builds header[0], header[1], command (LE), dataLength (LE), data into frame. Returns the frame
// length, or -1 (frame untouched) when dataLength is outside 0..16384, data is missing for a
// non-zero length, or the frame does not fit frameCapacity.
int32_t BuildQm48CRequest(const uint8_t header[2], uint16_t command, int32_t dataLength, const uint8_t* data,
                          uint8_t* frame, int32_t frameCapacity);

// 6 + byte 4 + 256 x byte 5 of a frame, or -1 when fewer than 6 bytes are available or the
// length named passes the available bytes.
int32_t Qm48CFrameLength(const uint8_t* frame, int32_t available);

// The four tune data bytes for a frequency in MHz: 0, 10-kHz steps above the MHz, MHz mod 256,
// MHz / 256 (low 8 bits). Steps are floor(MHz x 100 + 1e-6), so 4000.07 is never sent as
// 4000.06 through the binary representation of 4000.07. Not a number or a negative frequency
// sends 0 MHz.
void BuildQm48CTuneWord(double mhz, uint8_t out[4]);

// Index 0..5 of the first reply byte that differs from the expected header; a reply shorter than
// 6 bytes differs at its length. -1 when the header matches.
int32_t Qm48CEchoMismatch(const uint8_t* reply, int32_t replyLength, const Qm48CCommandFrame& command);

// Decoders. Each needs the whole reply frame of its command (the command's ReplyLength bytes) and
// returns false without touching its outputs when fewer bytes are given.
bool DecodeQm48CTuneReply(const uint8_t* reply, int32_t length, Qm48CTuning& tuning);
bool DecodeQm48CStatusReply(const uint8_t* reply, int32_t length, bool& lockBit, bool& statusBit1,
                            bool& downConvertBit);
// Identity text: reply bytes 6..9 up to the first zero byte, at most 4 characters.
bool DecodeQm48CIdentityReply(const uint8_t* reply, int32_t length, std::string& text);
bool DecodeQm48CDspDateReply(const uint8_t* reply, int32_t length, int32_t& dspDate);
bool DecodeQm48CEepromReply(const uint8_t* reply, int32_t length, uint16_t words[Qm48CEepromWordCount]);

inline constexpr uint8_t Qm48CLockMask = 0x04;
inline constexpr uint8_t Qm48CStatusBit1Mask = 0x02;
inline constexpr uint8_t Qm48CDownConvertMask = 0x01;

// Values taken from EEPROM page 0.
int32_t Qm48CSerialNumberOf(const uint16_t words[Qm48CEepromWordCount]);   // word 52 x 65,536 + word 53
inline constexpr int Qm48CGroupIdWord = 47;
inline constexpr int Qm48CChannelIdWord = 48;
// A bands from words 2i/2i+1 (i < 4), B bands from words 10+2i/11+2i (i < 5); width upper - lower.
void Qm48CBandsFromEeprom(const uint16_t words[Qm48CEepromWordCount], Qm48CBand bandsA[Qm48CBandsA],
                          Qm48CBand bandsB[Qm48CBandsB]);

// Every byte as two upper-case hexadecimal digits and a blank ("2C 00 ").
std::string Qm48CHexBytes(const uint8_t* bytes, int32_t count);

// ---------------------------------------------------------------- waits of the link

// Every wait of the downconverter link, with the real values as defaults; tests scale them down.
struct Qm48CTiming {
    uint32_t BytePacingMs = 6;          // after each single-byte write of a frame
    int32_t ReadyPollAttempts = 20;     // PollOkToSendCmd: about 400 ms
    uint32_t ReadyPollSleepMs = 20;
    uint32_t CommandLockWaitMs = 500;
    int32_t SendReadyChecks = 100;      // SendMessageData's wait for OkToSendCommData: about 1 s
    uint32_t SendReadySleepMs = 10;
    uint32_t ReadyTimeoutSleepMs = 500; // after a send gave up waiting
    uint32_t ClosePortPauseMs = 2;
    uint32_t StopWorkerWaitMs = 2000;   // the worker is always joined; past this a line is logged
    uint32_t ConfigurationSleepMs = 10; // bring-up pause after the configuration read
    uint32_t ReopenIntervalMs = 3000;   // least time between two automatic re-opens of a lost link
    uint32_t LineQuietMs = 200;         // after a reply time-out, silence wanted before the next send
    uint32_t LineQuietMaxWaitMs = 1000; // longest wait for that silence on a babbling line
    // A frame's bytes go out one write each, and the port takes a new write only once the last
    // completed. A frame whose writes have not all completed by its pacing plus this is given
    // up: one allowance for the whole frame, so a port that is slow on every byte holds the
    // caller (and the downconverter's lock) about a second, not a second per byte.
    uint32_t FrameWriteWaitMs = 1000;
};

// The values in force for the process (constant-initialised; tests assign new ones).
extern constinit Qm48CTiming Qm48CTimes;
