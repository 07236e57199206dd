#include "FileNames.h"

#include "WindowsText.h"

namespace tolvanex {

std::optional<std::wstring> RunningProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return std::nullopt;
        }
        // A full buffer means the path was cut: grow and ask again (long paths exceed MAX_PATH).
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= 32768 * 2) {
            return std::nullopt;
        }
        path.resize(static_cast<std::size_t>(size) * 2);
    }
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
