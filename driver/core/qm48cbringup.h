// Bring-up of the configured downconverters (first board information of a load), the band-edge
// list handed to callers and the configuration log. The link life cycle and the higher operations
// of qm48c232cardclass (InitComm ... SendComplete48CSetup) are defined beside these.
#pragma once

#include <cstdint>

#include "driver/core/qm48c232cardclass.h"
#include "driver/core/qm48cprotocol.h"

inline constexpr int32_t Qm48CMaxBandEdges = 9;

// Lower, upper and width of every A band and then every B band whose width is above 0 (at most
// 9, in that order); true when there is at least one.
bool GetQm48CBandEdges(const Qm48CConfiguration& configuration, int32_t& count,
                       Qm48CBandEdge edges[Qm48CMaxBandEdges]);

// Two entries with code k: the configuration block and the 64 EEPROM words.
void LogQm48CConfiguration(int32_t k, const Qm48CConfiguration& configuration);

// Lower edge of the first A band of positive width, else of the first such B band, else 0.
double Qm48CFirstFrequency(const Qm48CConfiguration& configuration);

// One downconverter: object k re-created on Qm48CRecords[k], link opened and pinged, then the
// second ping, the configuration read, the set-up and the log. With chooseFirstFrequency the
// set-up tunes to Qm48CFirstFrequency; without it (the exports that re-create an object)
// RequestedMhz keeps its last value. False when the link did not open (the object stays), and
// when no port was ever chosen for k (Qm48CPortChosen): then no object is made.
bool BringUpQm48C(int32_t k, bool chooseFirstFrequency);

// Every configured downconverter, k = 0 to Qm48CCount - 1, one after the other; returns the
// number of indexes gone through. The port configuration file is not written here.
int32_t BringUpQm48Cs();
