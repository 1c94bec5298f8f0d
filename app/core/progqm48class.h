// The receiver program's one gateway to the card driver library: loads Qm48P3_Dll.so at run time,
// binds its exports by name into a table, holds the records of up to 8 cards, serves at most 8
// streams (four cards), and offers one wrapper per library operation. It also scans the cards,
// polls every stream's status, steps the LED blinking and publishes the derived parameters in
// the data area the server reads (progqm48class_poll.cpp).
//
// Every wrapper first checks that the library is loaded (logging "QM48 DownConverter DLL not
// loaded" otherwise), stores the asked-for value in the records, then calls the export of the
// same name. A card or radio index outside the records is a logged refusal.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/qm48setupfiles.h"
#include "cardaccess/cardscan.h"
#include "cardaccess/progqm48classloader.h"
#include "receiver/hwdataarea.h"
#include "receiver/qm48api.h"
#include "receiver/receiverrecords.h"

struct rxv2options;

// The bound exports, one entry per slot of the binding table (slot order of qm48apilist.h).
struct CardApiTable {
#define QM48_CARD_API_ENTRY(slot, ordinal, Ret, Name, params, args) Qm48Api##Name##Fn Name = nullptr;
    QM48_API_BOUND_EXPORTS(QM48_CARD_API_ENTRY)
#undef QM48_CARD_API_ENTRY
};
static_assert(sizeof(CardApiTable) == Qm48ApiBoundSlotCount * sizeof(void*));

// Where the object finds the library and the server's memory. Empty paths take the program's
// places: the root folder, then the fixed fallback folder of the build.
struct CardClassPlaces {
    std::string LibraryPath;
    std::string FallbackLibraryPath;
    uint8_t* SizePosView = nullptr;   // the mapped SizePos under the server; null: a private block
};

class progqm48class {
public:
    static constexpr int32_t MaxServedCards = MaxStreams / RadiosPerCard;   // Qm48V3 serves four cards
    static constexpr int32_t LedIdle = cardscan::LedIdle;
    static constexpr int32_t LedBlinkSteps = cardscan::LedBlinkSteps;
    static constexpr int32_t SlowPollPasses = 5;
    static constexpr int32_t RequiredSlotCount = cardapiloader::RequiredSlotCount;
    static constexpr const char* NotLoadedText = "QM48 DownConverter DLL not loaded";
    static constexpr const char* NoErrorText = cardapiloader::NoErrorText;
    static constexpr const char* ExportMissingText = cardapiloader::ExportMissingText;
    static constexpr const char* TryFallbackText = cardapiloader::TryFallbackText;
    static constexpr const char* LoadFailedText = cardapiloader::LoadFailedText;
    static constexpr const char* LoadFailedCaption = cardapiloader::LoadFailedCaption;
    static constexpr int32_t LogCode = cardapiloader::LogCode;

    // The library's file name here ("Qm48P3_Dll.so" for the table's "Qm48P3_Dll.dll") and its two
    // places: the root folder (RootDir, else the current folder) and the fixed fallback folder.
    static std::string CardLibraryFileName();
    static std::string RootLibraryPath();
    static std::string FallbackLibraryPath();

    // Loads and binds the library, scans the cards and prepares the data area. Never fails: without
    // a usable library the program runs without cards.
    explicit progqm48class(const CardClassPlaces& places = {});
    ~progqm48class();
    progqm48class(const progqm48class&) = delete;
    progqm48class& operator=(const progqm48class&) = delete;

    // --- binding ---
    void ClearCardApi();
    bool LoadCardApi(const std::string& path, std::string& reason);
    bool IsCardApiLoaded() const;
    // The slot's entry as a raw pointer (null when unbound), for tables of slots.
    void* CardApiSlot(int32_t slot) const;

    // --- wrappers: card (0..7) and radio (0..1) first, the export's flag as result ---
    bool CountCards(int32_t& count);
    bool GetAgcZeroSetting(int32_t card, int32_t radio);
    bool GetAgcFreezeSetting(int32_t card, int32_t radio);
    bool SetupQm48(int32_t card, int32_t radio);
    bool SetInternalReference(int32_t card, int32_t radio, bool on);
    bool SetLimitedOutputMode(int32_t card, int32_t radio, bool on);
    bool SetAgcFreezeEnable(int32_t card, int32_t radio, bool on);
    bool SetAgcZeroEnable(int32_t card, int32_t radio, bool on);
    bool SetAgcSlope(int32_t card, int32_t radio, int32_t slope);
    bool SetUserAgcSlopeMode(int32_t card, int32_t radio, bool on);
    bool SetUserAgcSlopeValues(int32_t card, int32_t radio, UserAgcSlopeInfo& info);
    bool SetDigitalAgcMode(int32_t card, int32_t radio, int32_t mode);
    bool SetAmOutputInverted(int32_t card, int32_t radio, bool on);
    bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index);
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz);
    bool SetupQm48ExtRefFreq(int32_t card, int32_t radio, double mhz);
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index);
    bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index);
    bool SetCustomTc(int32_t card, int32_t radio, int32_t slot, double microseconds);
    bool BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta);
    bool SetAmGainPotBoardDefault(int32_t card, int32_t radio);
    bool SetupQm48Digipot(int32_t card, int32_t radio, int32_t value);
    bool GetStrength(int32_t card, int32_t radio, uint16_t& raw, double& dbm);
    bool GetPllLock(int32_t card, int32_t radio, bool& ref, bool& lo1, bool& lo2);
    bool GetIntRef(int32_t card, int32_t radio, bool& on);
    bool GetAmFrequency(int32_t card, int32_t radio, int32_t& hz);
    bool GetAmIndexValue(int32_t card, int32_t radio, double& value);
    bool GetRfInputProtectMode(int32_t card, int32_t radio, bool& on);
    bool GetRfBand(int32_t card, int32_t radio, int32_t& band, double mhz);
    bool GetAgcSlopeSelected(int32_t card, int32_t radio, int32_t& slope);
    bool GetAuxConfigSwitch(int32_t card, int32_t radio, int32_t& bits);
    bool GetBoardCanDoQm48C(int32_t card, bool& can);
    bool SetNumQm48C(int32_t n);
    bool KillComQm48C(int32_t k);
    // Downconverter k on the port and baud rate of the settings record (k outside 0..3: refused).
    bool InitComQm48C(int32_t k, const rxv2options& options);
    bool InitComQm48C(int32_t k, int32_t portIndex, int32_t baudRate);
    bool HasGoodComQm48C(int32_t k);
    bool RadioHasAnQm48C(int32_t card, int32_t radio, int32_t& k);
    bool GetQm48cStatusData(int32_t k, bool& lockBit, bool& bit1, bool& downconvertBit, bool& commOk);
    // n is bounded to the 9 entries of edges.
    bool GetQm48cBandEdges(int32_t k, int32_t& n, Qm48CBandEdge (&edges)[Qm48ApiMaxBandEdges]);
    bool FlashQm48cLed(int32_t k);

    // --- on the records only ---
    bool IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz);
    void AutoSelectIfBw(int32_t card, int32_t radio);

    // --- a radio that does not answer (progqm48class_poll.cpp) ---
    RadioAnswer RadioAnswers(int32_t card, int32_t radio) const;
    // Takes what the library told of stuck radios since the last call: each change logged, and
    // the first time a served stream sticks, RadioNotice says so. Run by the status poll.
    void TakeRadioStuckReports();

    // --- card scan, status poll, LEDs, data area (progqm48class_poll.cpp) ---
    bool ScanCards();
    void InitHwDataArea(uint8_t* sizePosView);
    void WriteDerivedParameterNames();
    void ClearHwDataArea();
    void MarkStreamFlag(int32_t stream);
    void WriteDerivedParameters();
    void PollStreamStatus();
    void UpdateCardLedFlash(int32_t card);
    // Playback: the values the server wrote for the stream (0..7) back into its records.
    void CopyBackDerivedParameters(int32_t stream);
    hwdata::HwDataAreaView DataArea() const { return hwdata::HwDataAreaView(HwData); }

    bool CardApiLoaded = false;
    void* CardApiHandle = nullptr;
    CardApiTable CardApi;
    int32_t NumStreams = 0;
    int32_t CardCount = 0;
    bool SimulateMode = false;
    uint8_t* HwData = nullptr;
    int32_t LedFlashCount[MaxCards] = {};
    int32_t SlowPollCount[MaxStreams] = {};
    std::string SetupFileName[MaxStreams];
    // Per stream: what its setup file holds and whether the card refused a whole setup since.
    StreamFileState SetupFileState[MaxStreams];
    CardRecord Cards[MaxCards];
    // The operator's notice of the load (a card not opened), logged at once and shown by the
    // program once it runs; empty when there is none.
    std::string StartupNotice;
    // The operator's notice of streams that stopped answering since it was last taken; empty
    // when there is none. Each stream is told once a run (its row and panel show the rest).
    std::string RadioNotice;

private:
    // The bound slots as the loader fills them, copied into the named table.
    void TakeSlots(void* const* slots);
    // Refuses (logged) a card or radio that indexes outside the records.
    bool IsCardRadioIndex(int32_t card, int32_t radio) const;
    bool IsCardIndex(int32_t card) const;
    RadioSetupRecord& Setup(int32_t card, int32_t radio) { return Cards[card].Setup[radio]; }
    RadioStatusRecord& Status(int32_t card, int32_t radio) { return Cards[card].Status[radio]; }
    RadioCapabilityRecord& Cap(int32_t card, int32_t radio) { return Cards[card].Capability[radio]; }
    void RefreshFreqBand(int32_t card, int32_t radio);
    void ClearUnopenedRadioSetup(int32_t card, int32_t radio);

    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> privateDataArea_;   // the data area when not under the server
    bool streamToldStuck_[MaxStreams] = {};   // the operator was told the stream stopped answering
};
