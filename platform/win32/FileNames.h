// The names Windows gives files and folders: the running program's, the current folder's, the
// one a handle is open on.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tolvanex {

// The running program's file, as this process was started by (GetModuleFileNameW); empty
// optional when it cannot be had.
std::optional<std::wstring> RunningProgramFile();

// A process's program file (QueryFullProcessImageNameW), in the form of the flags
// (PROCESS_NAME_NATIVE: "\Device\..."); empty optional when it cannot be had.
std::optional<std::wstring> ImageNameOf(HANDLE process, DWORD flags);

// The current folder, as GetCurrentDirectoryW gives it.
std::wstring CurrentFolder();

// The path of the file a handle is open on, in the long form ("\\?\C:\...",
// "\\?\UNC\server\..."), with every junction and symbolic link on the way resolved; empty
// optional when Windows gives no such path.
std::optional<std::wstring> FinalPathOf(HANDLE file);

// Whether two names of files are the same, letter case ignored as the file system ignores it.
bool SameFileName(const std::wstring& a, const std::wstring& b);

} // namespace tolvanex
