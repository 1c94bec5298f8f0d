// The server's table of hardware-client kinds (four parallel columns, 14 fixed rows) and the
// start-up test for running under the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t HwClientRowCount = 14;
inline constexpr int32_t HwClientIndex = 11;   // this program's row; also the N of the shared objects' names
inline constexpr uint8_t DataAreaByte = 0;     // written into the first byte of the data area when mapped

inline constexpr const char* HwClientProgramFile[HwClientRowCount] = {
    "Bz386BusMonitor_8x.exe", "Qm63P1.exe", "Qm63P2.exe", "Qm85_8x.exe", "Qm44V1_8x.exe",
    "Qm44V2_8x.exe", "Qm31V3_8x.exe", "Qm36V2_8x.exe", "Vorn8xCustomSerial.exe",
    "Vorn8xCustomNonSerial.exe", "Vyt3xN_8x.exe", "Qm48V3.exe", "Qm63P2_NC.exe", "Qm44V2_NC.exe",
};
inline constexpr const char* HwClientShortName[HwClientRowCount] = {
    "Bz386", "Qm63P1", "Qm63P2", "Qm85", "Qm44V1", "Qm44V2", "Qm31V3", "Qm36V2", "Custom_Serial",
    "Custom_Non_Serial", "VYT_N_Rx", "Qm48V3", "Qm63P2_N", "Qm44V2_N",
};
inline constexpr const char* HwClientFormClass[HwClientRowCount] = {
    "TBz386BusMonMainForm", "TQm63P1MainForm", "TQm63P2MainForm", "TQm85MainForm", "TQm44V1MainForm",
    "TQm44V2MainForm", "TQm31V3MainForm", "TQm36V2MainForm", "TVorn8xCustomSerialMainForm",
    "TVorn8xCustomNonSerialMainForm", "TVyt3xNMainForm", "TQm48V38xMainForm", "TQm63P2NcMainForm",
    "TQm44V2NcMainForm",
};
inline constexpr const char* HwClientLibraryFile[HwClientRowCount] = {
    "Bz386_8x_Dll.dll", "Qm63P1_Dll.dll", "Qm63P2_Dll.dll", "Qm85_8x_Dll.dll", "Qm44V1_8x_Dll.dll",
    "Qm44V2_8x_Dll.dll", "Qm31V3_8x_Dll.dll", "Qm36V2_8x_Dll.dll", "Vorn8xCustomSerial.dll",
    "Vorn8xCustomNonSerial.dll", "Vyt3xN_8x.dll", "Qm48P3_Dll.dll", "Qm63P2_Dll.dll", "Qm44V2_Dll.dll",
};

// The marker the server puts on the command line of a client it starts.
inline constexpr const char* ServerMarkerArgument = "Vorn8x";

// Program file of this row without folder and extension: "Qm48V3".
std::string HwClientBaseName(int32_t row = HwClientIndex);

// arguments: the command-line arguments without the program name. True when there are at
// least two and the first is exactly the marker, or more than two and the second is. Logs
// "Running Under VORN 8x is YES" / "NO" (code 1).
bool IsRunningUnderServer(const std::vector<std::string>& arguments);
// The same on the application's own command line (QCoreApplication must exist).
bool IsRunningUnderServer();
