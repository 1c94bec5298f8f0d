// The driver library's exported calls, one list shared by the library (which defines them), the
// programs (which bind them by name at run time) and the tests.
//
// Each row: X(slot, ordinal, ReturnType, Name, (parameters), (arguments))
//   slot     position in the programs' binding table; the receiver program binds slots 0..51,
//            the DSP flasher binds slots 0..42; slot 52 (CountActualPciCards) is bound by nobody
//   ordinal  the export's historic ordinal (5..57); callers bind by name only
//   Name     the export's name without the "Qm48Api" prefix (the binding table's slot name)
//
// The calling contract: results are one-byte flags (bool) except the two counts (int32_t); card
// and radio indexes and downconverter indexes are int32_t; bools out are pointers to one byte;
// records travel as pointers to caller-owned storage, UserAgcSlopeInfo by value. The record
// layouts are pinned in receiverrecords.h, the band edge in qm48cbandedge.h.
#pragma once

#include <cstdint>

#include "receiver/receiverrecords.h"

struct Qm48CBandEdge;  // three doubles {Lower, Upper, Width}, MHz; receiver/qm48cbandedge.h

// Slots 0..51: the programs' binding table, in its order.
#define QM48_API_BOUND_EXPORTS(X)                                                                 \
    X(0, 7, bool, GetSimulateMode, (bool* simulated), (simulated))                                \
    X(1, 5, int32_t, CountCards, (), ())                                                          \
    X(2, 8, bool, GetBoardInfo,                                                                   \
      (int32_t card, int32_t radio, int32_t* model, int32_t* numRadios, int32_t* extRefInMHz,     \
       int32_t* rfIfPortConfig, RadioCapabilityRecord* cap),                                      \
      (card, radio, model, numRadios, extRefInMHz, rfIfPortConfig, cap))                          \
    X(3, 21, bool, GetStrength, (int32_t card, int32_t radio, uint16_t* rssiRaw, double* rssiDbm), \
      (card, radio, rssiRaw, rssiDbm))                                                            \
    X(4, 23, bool, GetPllLock,                                                                    \
      (int32_t card, int32_t radio, bool* refLock, bool* lo1Lock, bool* lo2Lock),                 \
      (card, radio, refLock, lo1Lock, lo2Lock))                                                   \
    X(5, 20, bool, GetIntRef, (int32_t card, int32_t radio, bool* intRef), (card, radio, intRef)) \
    X(6, 24, bool, GetAmFrequency, (int32_t card, int32_t radio, int32_t* amFreqHz),              \
      (card, radio, amFreqHz))                                                                    \
    X(7, 22, bool, GetAmIndexValue, (int32_t card, int32_t radio, double* amIndex),               \
      (card, radio, amIndex))                                                                     \
    X(8, 25, bool, GetRfInputProtectMode, (int32_t card, int32_t radio, bool* protect),           \
      (card, radio, protect))                                                                     \
    X(9, 26, bool, GetRfBand, (int32_t card, int32_t radio, double freqMhz, int32_t* band),       \
      (card, radio, freqMhz, band))                                                               \
    X(10, 27, bool, GetAgcSlopeSelected, (int32_t card, int32_t radio, int32_t* slope),           \
      (card, radio, slope))                                                                       \
    X(11, 28, bool, GetAuxConfigSwitch, (int32_t card, int32_t radio, int32_t* bits),             \
      (card, radio, bits))                                                                        \
    X(12, 29, bool, SetupQm48, (int32_t card, int32_t radio, RadioSetupRecord* setup),            \
      (card, radio, setup))                                                                       \
    X(13, 31, bool, GetAgcFreezeSetting, (int32_t card, int32_t radio, bool* freeze),             \
      (card, radio, freeze))                                                                      \
    X(14, 32, bool, GetAgcZeroSetting, (int32_t card, int32_t radio, bool* zero),                 \
      (card, radio, zero))                                                                        \
    X(15, 33, bool, GetBoardHasAgcZeroMod, (int32_t card, bool* out), (card, out))                \
    X(16, 30, bool, SetInternalReference, (int32_t card, int32_t radio, bool on),                 \
      (card, radio, on))                                                                          \
    X(17, 34, bool, SetLimitedOutputMode, (int32_t card, int32_t radio, bool on),                 \
      (card, radio, on))                                                                          \
    X(18, 35, bool, SetAgcFreezeEnable, (int32_t card, int32_t radio, bool on), (card, radio, on)) \
    X(19, 36, bool, SetAgcZeroEnable, (int32_t card, int32_t radio, bool on), (card, radio, on))  \
    X(20, 37, bool, SetAgcSlope, (int32_t card, int32_t radio, int32_t slope),                    \
      (card, radio, slope))                                                                       \
    X(21, 40, bool, SetDigitalAgcMode, (int32_t card, int32_t radio, int32_t mode),               \
      (card, radio, mode))                                                                        \
    X(22, 41, bool, SetAmOutputInverted, (int32_t card, int32_t radio, bool on),                  \
      (card, radio, on))                                                                          \
    X(23, 42, bool, SetExtDiscretePin4, (int32_t card, int32_t radio, bool on), (card, radio, on)) \
    X(24, 43, bool, SetupAmLoPassFilter, (int32_t card, int32_t radio, int32_t index),            \
      (card, radio, index))                                                                       \
    X(25, 44, bool, SetupQm48Freq, (int32_t card, int32_t radio, double freqMhz),                 \
      (card, radio, freqMhz))                                                                     \
    X(26, 45, bool, SetupQm48ExtRefFreq, (int32_t card, int32_t radio, double freqMhz),           \
      (card, radio, freqMhz))                                                                     \
    X(27, 46, bool, SetupQm48Bw, (int32_t card, int32_t radio, int32_t index),                    \
      (card, radio, index))                                                                       \
    X(28, 47, bool, SetupQm48Tc, (int32_t card, int32_t radio, int32_t index),                    \
      (card, radio, index))                                                                       \
    X(29, 48, bool, SetCustomTc, (int32_t card, int32_t radio, int32_t slot, double value),       \
      (card, radio, slot, value))                                                                 \
    X(30, 49, bool, BumpQm48AmGainPot, (int32_t card, int32_t radio, int32_t delta),              \
      (card, radio, delta))                                                                       \
    X(31, 50, bool, SetAmGainPotBoardDefault, (int32_t card, int32_t radio), (card, radio))       \
    X(32, 51, bool, SetupQm48Digipot, (int32_t card, int32_t radio, int32_t value),               \
      (card, radio, value))                                                                       \
    X(33, 52, bool, BumpQm48Digipot, (int32_t card, int32_t radio, bool up), (card, radio, up))   \
    X(34, 53, bool, CheckValidFreqToBand,                                                         \
      (int32_t card, int32_t radio, double* freqMhz, int32_t* band),                              \
      (card, radio, freqMhz, band))                                                               \
    X(35, 55, bool, SetCardLedsOn, (int32_t card), (card))                                        \
    X(36, 56, bool, SetCardLedsOff, (int32_t card), (card))                                       \
    X(37, 57, bool, SetCardLedsNormal, (int32_t card), (card))                                    \
    X(38, 38, bool, SetUserAgcSlopeMode, (int32_t card, int32_t radio, bool on),                  \
      (card, radio, on))                                                                          \
    X(39, 39, bool, SetUserAgcSlopeValues,                                                        \
      (int32_t card, int32_t radio, UserAgcSlopeInfo values), (card, radio, values))              \
    X(40, 10, bool, GetBoardHasUserAgcMod, (int32_t card, bool* out), (card, out))                \
    X(41, 9, bool, GetAgcDspSerFlashMod,                                                          \
      (int32_t card, int32_t* dspMonthDay, int32_t* dspYear, int32_t* serialHigh,                 \
       int32_t* serialLow, bool* hasDspFlash),                                                    \
      (card, dspMonthDay, dspYear, serialHigh, serialLow, hasDspFlash))                           \
    X(42, 54, bool, FlashCardDspFile, (int32_t card, const char* path), (card, path))             \
    X(43, 11, bool, GetBoardCanDoQm48C, (int32_t card, bool* out), (card, out))                   \
    X(44, 12, bool, SetNumQm48C, (int32_t n), (n))                                                \
    X(45, 13, bool, KillComQm48C, (int32_t k), (k))                                               \
    X(46, 14, bool, InitComQm48C, (int32_t k, int32_t portIndex, int32_t baud),                   \
      (k, portIndex, baud))                                                                       \
    X(47, 15, bool, HasGoodComQm48C, (int32_t k), (k))                                            \
    X(48, 16, bool, RadioHasAnQm48C, (int32_t card, int32_t radio, int32_t* k), (card, radio, k)) \
    X(49, 17, bool, GetQm48cStatusData,                                                           \
      (int32_t k, bool* lock, bool* bit1, bool* downConvert, bool* commOk),                       \
      (k, lock, bit1, downConvert, commOk))                                                       \
    X(50, 18, bool, GetQm48cBandEdges, (int32_t k, int32_t* n, Qm48CBandEdge* edges),             \
      (k, n, edges))                                                                              \
    X(51, 19, bool, FlashQm48cLed, (int32_t k), (k))

// Slot 52: exported, bound by no program.
#define QM48_API_UNBOUND_EXPORTS(X) X(52, 6, int32_t, CountActualPciCards, (), ())

// All 53 exports, in slot order.
#define QM48_API_EXPORTS(X) QM48_API_BOUND_EXPORTS(X) QM48_API_UNBOUND_EXPORTS(X)

// The exported symbol of a row's Name, as text and as an identifier.
#define QM48_API_NAME_TEXT(Name) "Qm48Api" #Name
#define QM48_API_SYMBOL(Name) Qm48Api##Name

inline constexpr int32_t Qm48ApiExportCount = 53;
inline constexpr int32_t Qm48ApiBoundSlotCount = 52;    // the receiver program's table
inline constexpr int32_t Qm48ApiFlasherSlotCount = 43;  // the flasher binds slots 0..42
inline constexpr int32_t Qm48ApiMaxBandEdges = 9;       // room the caller gives GetQm48cBandEdges
// The largest file FlashCardDspFile takes as a DSP image; the flasher refuses a bigger one first.
inline constexpr int64_t Qm48ApiMaxDspImageBytes = int64_t(16) << 20;
