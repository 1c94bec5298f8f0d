// A card access for the remote-control tests: model records with two bands and a gap between
// them, filter 5 of 0 kHz, and every card call recorded as text. Like the program's wrappers it
// stores each value in the record before the card is asked and puts back the value it found
// when the card refuses, so a refusal shows whether the caller wrote the record itself.
#pragma once

#include "app/core/tcpprocessclass.h"
#include "common/core/formatting.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class RecordingCardAccess : public TcpCardAccess {
public:
    RecordingCardAccess()
    {
        for (int32_t c = 0; c < MaxCards; ++c) {
            InitCardRecord(cards[c], c, 0);
            for (int32_t r = 0; r < RadiosPerCard; ++r) {
                RadioCapabilityRecord& cap = cards[c].Capability[r];
                cap.MinFreqMhz = 2200.0;
                cap.MaxFreqMhz = 2400.0;
                for (int32_t i = 0; i < RfBandCount; ++i)
                    cap.RfBands[i] = RfBandRecord{0.0, 0.0};
                cap.RfBands[0] = RfBandRecord{2300.0, 2200.0};   // High, Low
                cap.RfBands[1] = RfBandRecord{2400.0, 2310.0};   // 2300..2310 lies in no band
                for (int32_t i = 0; i < IfBwCount; ++i)
                    cap.IfBwKhz[i] = 100.0 * (i + 1);
                cap.IfBwKhz[5] = 0.0;
                RadioSetupRecord& setup = cards[c].Setup[r];
                setup.FreqMhz = 2250.5;
                setup.TcSelected = 3;
                setup.IfBwFilterSelected = 2;
                setup.AmLoPassFilterSelected = 4;
                setup.ManGainControl = false;
                cards[c].Status[r].RssiDbm = -65.3;
            }
        }
    }
    int32_t NumStreams() const override { return streams; }
    CardRecord& Card(int32_t card) override { return cards[card]; }
    bool IsFreqInRadioRange(int32_t card, int32_t radio, double& mhz) override
    {
        const RadioCapabilityRecord& cap = cards[card].Capability[radio];
        if (cap.MinFreqMhz <= mhz && mhz <= cap.MaxFreqMhz)
            return true;
        mhz = cap.MinFreqMhz;
        return false;
    }
    bool SetupQm48Freq(int32_t card, int32_t radio, double mhz) override
    {
        RadioSetupRecord& setup = cards[card].Setup[radio];
        const double before = setup.FreqMhz;
        setup.FreqMhz = mhz;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", mhz);
        const bool ok = Call("Freq " + Where(card, radio) + " " + text) && !tuneFails;
        if (!ok) {
            setup.FreqMhz = before;
            return false;
        }
        // The band of the new frequency is read back.
        const RadioCapabilityRecord& cap = cards[card].Capability[radio];
        for (int32_t i = 0; i < RfBandCount; ++i)
            if (cap.RfBands[i].Low <= mhz && mhz <= cap.RfBands[i].High) {
                setup.FreqBandSelected = i;
                break;
            }
        return true;
    }
    // The record is packed: its fields are copied as values, never bound to references.
    bool SetupQm48Tc(int32_t card, int32_t radio, int32_t index) override
    {
        RadioSetupRecord& setup = cards[card].Setup[radio];
        const int32_t before = setup.TcSelected;
        setup.TcSelected = index;
        const bool ok = Call("Tc " + Where(card, radio) + " " + std::to_string(index));
        if (!ok)
            setup.TcSelected = before;
        return ok;
    }
    bool SetupQm48Bw(int32_t card, int32_t radio, int32_t index) override
    {
        RadioSetupRecord& setup = cards[card].Setup[radio];
        const int32_t before = setup.IfBwFilterSelected;
        setup.IfBwFilterSelected = index;
        const bool ok = Call("Bw " + Where(card, radio) + " " + std::to_string(index));
        if (!ok)
            setup.IfBwFilterSelected = before;
        return ok;
    }
    bool SetupAmLoPassFilter(int32_t card, int32_t radio, int32_t index) override
    {
        RadioSetupRecord& setup = cards[card].Setup[radio];
        const int32_t before = setup.AmLoPassFilterSelected;
        setup.AmLoPassFilterSelected = index;
        const bool ok = Call("Alp " + Where(card, radio) + " " + std::to_string(index));
        if (ok)
            heldAmLoPass[card][radio] = index;
        else
            setup.AmLoPassFilterSelected = before;
        return ok;
    }
    bool BumpQm48AmGainPot(int32_t card, int32_t radio, int32_t delta) override
    {
        (delta > 0 ? bumpsUp : bumpsDown) += 1;
        (void)card;
        (void)radio;
        return bumpsUp + bumpsDown != failBump;
    }

    RadioAnswer Answers(int32_t card, int32_t radio) override { return answers[card][radio]; }
    TcpRefuser WhoRefused(int32_t card, int32_t radio, int32_t command) override
    {
        asked.push_back("who " + Where(card, radio) + " " + std::to_string(command));
        return refuser;
    }

    static std::string Where(int32_t card, int32_t radio) { return std::to_string(card) + "/" + std::to_string(radio); }
    bool Call(const std::string& what)
    {
        calls.push_back(what);
        if (onCall)
            onCall();
        return !failCalls;
    }

    CardRecord cards[MaxCards];
    int32_t streams = 8;
    bool failCalls = false;
    bool tuneFails = false;   // every tuning refused, as behind a downconverter that does not answer
    int32_t heldAmLoPass[MaxCards][RadiosPerCard] = {};   // the filter each radio of the card uses
    std::vector<std::string> calls;
    int bumpsUp = 0;
    int bumpsDown = 0;
    int failBump = 0;   // the bump (counted from 1) the card refuses; 0: none
    std::function<void()> onCall;   // runs inside every setting call
    RadioAnswer answers[MaxCards][RadiosPerCard] = {};   // Answers for every radio unless set
    TcpRefuser refuser = TcpRefuser::Card;                // what a refused setting is put down to
    std::vector<std::string> asked;                       // the WhoRefused questions
};

