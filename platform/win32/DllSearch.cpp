#include "DllSearch.h"

#include "DllFunction.h"

#include <string>

namespace tolvanex {

namespace {

// Windows 7 has it only with an update.
BOOL(WINAPI* SetDefaultDllDirectoriesOfThisWindows())(DWORD) {
    return FunctionInDll<BOOL(WINAPI*)(DWORD)>(::GetModuleHandleW(L"kernel32.dll"),
                                               "SetDefaultDllDirectories");
}

} // namespace

DllSearch DllSearchOfThisWindows() {
    return SetDefaultDllDirectoriesOfThisWindows() != nullptr ? DllSearch::System32Only
                                                              : DllSearch::Legacy;
}

void RestrictDllSearchToSystem32(DllSearch search) {
    const auto setDefault = SetDefaultDllDirectoriesOfThisWindows();
    if (search == DllSearch::System32Only && setDefault != nullptr) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        ::SetDllDirectoryW(L""); // at least not the current folder
    }
}

// LOAD_LIBRARY_SEARCH_SYSTEM32 would say "System32" without the full path, but Windows 7 without
// its loader update rejects that flag as invalid. There the search for the DLLs this one loads
// in turn would begin in this program's own folder (Downloads, for Setup);
// LOAD_WITH_ALTERED_SEARCH_PATH begins it in System32, where the DLL itself lies. Elsewhere the
// restriction already keeps that search to System32.
HMODULE LoadSystemLibrary(const wchar_t* name, DllSearch search) {
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = ::GetSystemDirectoryW(path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    path.resize(length);
    path += L'\\';
    path += name;
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            search == DllSearch::Legacy ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
}

} // namespace tolvanex
