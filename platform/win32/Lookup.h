// A function of a loaded DLL, looked up by name rather than imported: a program that imports a
// function its Windows lacks does not start at all.
#pragma once

#include <windows.h>

namespace tolvanex {

// Null when the DLL, or the function in it, is missing.
template <typename Function> Function Lookup(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

} // namespace tolvanex
