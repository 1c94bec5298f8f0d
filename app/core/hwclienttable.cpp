/*
 * Works out this program's base name from the client table and decides from the command line
 * whether the server started it, logging the answer.
 */
#include "app/core/hwclienttable.h"

#include "common/core/moxerrorlog.h"

#include <QCoreApplication>
#include <QStringList>

std::string HwClientBaseName(int32_t row)
{
    // A row outside 0..13 gives an empty name.
    if (row < 0 || row >= HwClientRowCount)
        return {};
    std::string name = HwClientProgramFile[row];
    // Only the last extension goes: "Qm48V3.exe" gives "Qm48V3"; a name without a dot stays whole.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

bool IsRunningUnderServer(const std::vector<std::string>& arguments)
{
    const size_t n = arguments.size();
    // {"Vorn8x","a"} is yes; {"a","Vorn8x"} is no, since the second place counts only with three
    // or more arguments; {"a","Vorn8x","b"} is yes.
    const bool under = (n >= 2 && arguments[0] == ServerMarkerArgument) ||
                       (n > 2 && arguments[1] == ServerMarkerArgument);
    LogInfoStr(under ? "Running Under VORN 8x is YES" : "Running Under VORN 8x is NO", 1, false);
    return under;
}

bool IsRunningUnderServer()
{
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    // Starts at 1 to leave out the program name, as the overload expects.
    for (qsizetype i = 1; i < all.size(); ++i)
        arguments.push_back(all[i].toLocal8Bit().toStdString());
    return IsRunningUnderServer(arguments);
}
