// Text that Windows writes into a buffer of the caller's.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tolvanex {

// A string from the functions that answer a buffer too small with the size needed, terminator
// included, and success with the length written (SearchPathW, GetShortPathNameW,
// GetCurrentDirectoryW, GetFinalPathNameByHandleW, GetEnvironmentVariableW...): asked again with
// a buffer of that size until it fits. Empty optional when the call fails.
template <typename Ask> std::optional<std::wstring> StringFromWindows(Ask ask) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(text.size());
        const DWORD length = ask(text.data(), size);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < size) {
            text.resize(length);
            return text;
        }
        text.resize(length);
    }
}

} // namespace tolvanex
