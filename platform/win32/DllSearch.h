// Where the programs' DLLs come from: System32, never the program's own folder (a Downloads
// folder, for Setup) or the current one.
#pragma once

#include <windows.h>

namespace tolvanex {

// How far this Windows' loader lets a program say where its DLLs come from.
enum class DllSearch {
    // SetDefaultDllDirectories: Windows 8 on, and 7 with its loader update (KB2533623).
    System32Only,
    // Windows 7 without that update: SetDllDirectory only, which keeps the program's own folder
    // first in the search.
    Legacy,
};
DllSearch DllSearchOfThisWindows();

// Restricts the DLLs loaded from here on to System32, as far as the loader allows. Called first
// thing by both programs.
void RestrictDllSearchToSystem32(DllSearch search = DllSearchOfThisWindows());

// A DLL of System32, loaded by its full path, with the DLLs it loads in turn taken from System32
// too; null when it cannot be loaded. For the DLLs a program needs only now and then (the shell's,
// bcrypt), which it therefore does not import.
HMODULE LoadSystemLibrary(const wchar_t* name, DllSearch search = DllSearchOfThisWindows());

} // namespace tolvanex
