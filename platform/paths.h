// Windows path texts at the OS boundary: '\' becomes '/', a drive letter is dropped; folder and
// file names keep their spelling and case. Program and script names take the platform's form.
#pragma once

#include <string>

namespace platform {

std::string MapPath(const std::string& windowsPath);
// "Tarrowind.exe" -> "Tarrowind", "X.dll" -> "X.so", "X.bat" -> "X.sh"; other names unchanged.
std::string PlatformFileName(const std::string& windowsName);
// root when it is set, else the current folder (else "."): where a file of the root folder is
// looked for before the root is known.
std::string RootOrCurrentFolder(const std::string& root);

}  // namespace platform
