// Per-radio setup files, the last-state file "Qm48V3Last.last", the data folders and the
// stream-to-card mapping of the receiver program.
//
// Nothing here reaches into the card access object or the main window: the callers hand over
// what the files carry (LastStateTarget, the setup record, a downconverter query).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/rxoptions.h"
#include "receiver/receiverrecords.h"

class IniDocument;

inline constexpr char SetupSectionName[] = "QM48-P3 SETUP INFO";
inline constexpr char SetupFileExtension[] = "QM48P3";          // operator's setup files
inline constexpr char ServerProjectExtension[] = "QM44V2";      // the server's project setups
inline constexpr char LastStateFolder[] = "/SYSTEM/HARDWARECONFIGURATION/";
inline constexpr char LastStateFileName[] = "Qm48V3Last.last";
// A damaged last-state file is kept under its name with this added before it is written anew.
inline constexpr char LastStateDamagedSuffix[] = ".damaged";
inline constexpr int32_t Qm48cPortCount = 32;                   // "Port 1" .. "Port 32"

// Stream s is radio s mod 2 of card s div 2; a negative stream gives card 0, radio 0.
void StreamToCardRadio(int32_t stream, int32_t& card, int32_t& radio);

// The card access object's RadioHasAnQm48C (card, radio, out k), as the caller binds it.
using RadioHasQm48cQuery = std::function<bool(int32_t card, int32_t radio, int32_t& qm48cIndex)>;
// True when radio 0 of the card sits behind a downconverter and mhz is a C-IF value.
bool RadioUsesQm48cCif(const RadioHasQm48cQuery& radioHasAnQm48C, int32_t card, double mhz);

// Data folders, each ending in '/': the server's layout, else the stand-alone one, else the root.
std::string GetSetupDir();
std::string GetMiscUserDir();
std::string GetResultsDir();
std::string GetHardcopyDir();

// The setup keys of one section. ReadRadioSetup returns whether FreqMhz is present; the keys
// after it are read only then.
void WriteRadioSetup(IniDocument& document, const RadioSetupRecord& setup, std::string_view section);
bool ReadRadioSetup(const IniDocument& document, RadioSetupRecord& setup, std::string_view section,
                    bool hasUserAgcMod);

// False when nothing exists at path or the file has no FreqMhz (an invalid setup file; the
// keys before FreqMhz have been taken all the same).
bool RecallSetupFile(const std::string& path, RadioSetupRecord& setup, bool hasUserAgcMod);
// The 31 keys into the file in one atomic commit; other sections and keys in it stay.
bool SaveSetupFile(const std::string& path, const RadioSetupRecord& setup);

// What the last-state file holds, by pointer into its owners: the settings record and the main
// window position (main window) and the card count, setup file names and card records (card
// access object). SetupFileName has MaxStreams entries, Cards MaxCards.
struct LastStateTarget {
    rxv2options* Options = nullptr;
    int32_t* MainScreenPosX = nullptr;
    int32_t* MainScreenPosY = nullptr;
    int32_t CardCount = 0;
    std::string* SetupFileName = nullptr;
    CardRecord* Cards = nullptr;
};

std::string LastStateFilePath();
// The whole file written anew and put in place in one rename: a crash leaves the previous file
// or the new one. False (and logged) when it could not be written.
bool SaveLastStateFile(const LastStateTarget& target);
// True when the file exists and names at least one card; settings are read in any case.
bool LoadLastStateFile(const LastStateTarget& target);
