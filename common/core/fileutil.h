// File and directory helpers and the start-up folder RootDir.
// Callers across the programs and the driver library rely on these signatures: keep them, add freely.
#pragma once

#include <cstdio>
#include <string>

inline constexpr int MaxRootDirChars = 260;
// The current directory when StartLogging ran; every data path starts here. No length
// limit applies on this platform beyond the buffer, which is sized generously.
extern char RootDir[4096];

bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
bool FileCanBeRead(const char* path);
bool FileCanBeReadStd(const std::string& path);
long FileSizeOf(const char* path);
void CopyFileBlocks(const std::string& source, const std::string& destination);
void BackupFile(const std::string& path);
void ChangeDriveAndDir(const char* path);
void ChangeDriveAndDirStd(const std::string& path);
void SaveRootDir();
// RootDir, or the current folder while it is not set yet.
std::string RootDirOrCurrent();
std::string FileTitleOfPath(const std::string& path);
std::string GetFileBaseName(const std::string& path);
void WriteTextLine(std::FILE* stream, const std::string& text);
