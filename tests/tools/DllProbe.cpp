// Restricts its DLL search as Setup and Tolvakey do, then loads a DLL and says by its exit status
// where the PlantProbe.dll that came with it lies: 0 the system folder, 1 this program's own
// folder, 2 elsewhere, 3 not loaded at all. The words of its command line pick the case:
//   unrestricted        no restriction first
//   legacy              the loader of Windows 7 without its update (no SetDefaultDllDirectories)
//   through-system-dll  PlantProbe.dll comes in as what PlantHost.dll, a DLL of the system folder
//                       loaded by its full path as the programs load shell32, loads in turn;
//                       otherwise it is loaded by its bare name
//   without-flag        PlantHost.dll loaded by LoadLibraryExW with no flag, not as the programs do
#include "DllSearch.h"

#include <cwchar>
#include <string>

namespace {

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring SystemFolder() {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return system;
}

using LoadedFrom = DWORD (*)(wchar_t*, DWORD);

LoadedFrom Lookup(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<LoadedFrom>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    const auto asked = [arguments](const wchar_t* word) {
        return std::wcsstr(arguments, word) != nullptr;
    };
    const tolvanex::DllSearch search =
        asked(L"legacy") ? tolvanex::DllSearch::Legacy : tolvanex::DllSearchOfThisWindows();
    if (!asked(L"unrestricted")) {
        tolvanex::RestrictDllSearchToSystem32(search);
    }
    // Left loaded: the program ends right after.
    LoadedFrom loadedFrom = nullptr;
    if (asked(L"through-system-dll")) {
        const HMODULE host =
            asked(L"without-flag")
                ? ::LoadLibraryExW((SystemFolder() + L"\\PlantHost.dll").c_str(), nullptr, 0)
                : tolvanex::LoadSystemLibrary(L"PlantHost.dll", search);
        loadedFrom = Lookup(host, "DependencyLoadedFrom");
    } else {
        loadedFrom = Lookup(::LoadLibraryW(L"PlantProbe.dll"), "LoadedFrom");
    }
    if (loadedFrom == nullptr) {
        return 3;
    }
    wchar_t dll[MAX_PATH * 4] = {}, self[MAX_PATH * 4] = {}, wow64[MAX_PATH] = {};
    loadedFrom(dll, MAX_PATH * 4);
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    // A 32-bit program on 64-bit Windows gets its system DLLs from SysWOW64 under that name.
    const bool onWow64 = ::GetSystemWow64DirectoryW(wow64, MAX_PATH) != 0;
    if (SameFolder(FolderOf(dll), SystemFolder()) ||
        (onWow64 && SameFolder(FolderOf(dll), wow64))) {
        return 0;
    }
    return SameFolder(FolderOf(dll), FolderOf(self)) ? 1 : 2;
}
