// The receiver program's settings record (the main window's RxOptions): radio panel placement,
// remote-control settings, the G/T calculator state and the downconverter ports. The last-state
// file carries all of it between runs.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/gtcalcinfo.h"
#include "receiver/systemlimits.h"

inline constexpr int32_t DefaultPanelPos = 200;
inline constexpr int32_t DefaultTcpPortNum = 13000;
inline constexpr int32_t DefaultQm48cBaudRate = 57600;
// The one client address allowed by default: a private address, so a fresh install answers no
// outside station until the operator configures one.
inline constexpr char DefaultTcpRemoteAddress[] = "192.168.1.100";

struct rxv2options {
    int32_t ScreenPosX[MaxStreams] = {};
    int32_t ScreenPosY[MaxStreams] = {};
    bool ScreenWasVisible[MaxStreams] = {};
    bool WantTcpControl = false;
    std::string TcpRemoteAddress;
    int32_t TcpPortNum = 0;
    ::GTCalcInfo GTCalcInfo;
    int32_t NumQm48cCards = 0;   // 0..4
    int32_t PortNum[MaxQm48C] = {};
    int32_t BaudRate[MaxQm48C] = {};
};

// The start-up defaults of every field but GTCalcInfo, which SetGTCalcDefaults fills (the main
// window's start-up calls both, then reads the last-state file over them).
inline void SetRxOptionsDefaults(rxv2options& o)
{
    for (int32_t s = 0; s < MaxStreams; ++s) {
        o.ScreenPosX[s] = DefaultPanelPos;
        o.ScreenPosY[s] = DefaultPanelPos;
        o.ScreenWasVisible[s] = false;
    }
    o.WantTcpControl = false;
    o.TcpRemoteAddress = DefaultTcpRemoteAddress;
    o.TcpPortNum = DefaultTcpPortNum;
    o.NumQm48cCards = 0;
    for (int32_t k = 0; k < MaxQm48C; ++k) {
        o.PortNum[k] = k;
        o.BaudRate[k] = DefaultQm48cBaudRate;
    }
}
