#include "FileNames.h"

#include "WindowsText.h"

namespace tolvanex {

std::optional<std::wstring> RunningProgramFile() {
    // A full buffer means the path was cut: twice the size is asked for then (long paths exceed
    // MAX_PATH).
    return StringFromWindows([](wchar_t* path, DWORD size) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path, size);
        return length < size ? length : size * 2;
    });
}

std::optional<std::wstring> ImageNameOf(HANDLE process, DWORD flags) {
    // Answers a buffer too small with an error alone: twice the size is asked for then.
    return StringFromWindows([process, flags](wchar_t* name, DWORD size) -> DWORD {
        DWORD length = size;
        if (::QueryFullProcessImageNameW(process, flags, name, &length)) {
            return length;
        }
        return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size * 2 : 0;
    });
}

std::wstring CurrentFolder() {
    return StringFromWindows(
               [](wchar_t* folder, DWORD size) { return ::GetCurrentDirectoryW(size, folder); })
        .value_or(std::wstring());
}

std::optional<std::wstring> FinalPathOf(HANDLE file) {
    return StringFromWindows([file](wchar_t* path, DWORD size) {
        return ::GetFinalPathNameByHandleW(file, path, size,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

bool SameFileName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace tolvanex
