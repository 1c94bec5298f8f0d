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
#include <vector>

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
// after it are read only then. A selection index outside its table keeps the field's value;
// the note saying so goes to dropped when given, else to the log.
void WriteRadioSetup(IniDocument& document, const RadioSetupRecord& setup, std::string_view section);
bool ReadRadioSetup(const IniDocument& document, RadioSetupRecord& setup, std::string_view section,
                    bool hasUserAgcMod, std::vector<std::string>* dropped = nullptr);

// False when nothing exists at path or the file has no FreqMhz (an invalid setup file; the
// keys before FreqMhz have been taken all the same).
bool RecallSetupFile(const std::string& path, RadioSetupRecord& setup, bool hasUserAgcMod,
                     std::vector<std::string>* dropped = nullptr);
// The 31 keys into the file in one atomic commit; other sections and keys in it stay.
bool SaveSetupFile(const std::string& path, const RadioSetupRecord& setup);

// Why a setup read from a file cannot be applied ("ModulationType 55 is not in its list"),
// empty when every value lies in its list.
std::string SetupIndexOutOfList(const RadioSetupRecord& setup);

// What a stream's setup file holds, as a recall turns it into a record (Known once a recall took
// the file or a save wrote it), and whether a whole setup the card refused has put the card's
// values into the record since the operator last chose them: a save then asks first.
struct StreamFileState {
    bool Known = false;
    RadioSetupRecord Setup{};
    bool CardRefused = false;
};

// True when the record holds, in every key a recall takes, what the file gave.
bool SetupMatchesFile(const RadioSetupRecord& record, const RadioSetupRecord& file);
// True when the stream names a file and its record is not what that file holds (or what it
// holds is not known).
bool RecordDiffersFromFile(const std::string& fileName, const StreamFileState& state,
                           const RadioSetupRecord& record);

// The one rule of every recall of a stream's setup (start-up, File > Recall, a project load).
// The file is read into a copy of the radio's record; a file without FreqMhz or with a value out
// of its list is refused and leaves the record and the state as they were. A file taken replaces
// the record (C-IF tuning direct on a radio that cannot translate C-band) and becomes the state's
// known content, the card's refusals forgotten. Lines holds what the caller logs, each naming
// the file and the stream.
struct SetupRecall {
    bool Taken = false;
    std::vector<std::string> Lines;
};
SetupRecall RecallStreamSetup(const std::string& path, int32_t stream, CardRecord& card, StreamFileState* state);

// What the last-state file holds, by pointer into its owners: the settings record and the main
// window position (main window) and the card count, setup file names and card records (card
// access object). SetupFileName and FileStates (optional) have MaxStreams entries, Cards MaxCards.
struct LastStateTarget {
    rxv2options* Options = nullptr;
    int32_t* MainScreenPosX = nullptr;
    int32_t* MainScreenPosY = nullptr;
    int32_t CardCount = 0;
    std::string* SetupFileName = nullptr;
    CardRecord* Cards = nullptr;
    StreamFileState* FileStates = nullptr;
};

std::string LastStateFilePath();
// The whole file written anew and put in place in one rename: a crash leaves the previous file
// or the new one. False (and logged) when it could not be written.
bool SaveLastStateFile(const LastStateTarget& target);
// True when the file exists and names at least one card; settings are read in any case. A
// stream's setup file is recalled by RecallStreamSetup; one refused leaves the stream without.
bool LoadLastStateFile(const LastStateTarget& target);
