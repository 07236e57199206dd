// A function of a loaded DLL, found by its name at run time rather than imported: a program that
// imports a function its Windows lacks does not start at all, and a DLL that is imported is
// loaded before any of the program's code can say where DLLs may come from.
#pragma once

#include <windows.h>

namespace tolvanex {

// Null when the DLL, or the function in it, is missing.
template <typename Function> Function FunctionInDll(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

} // namespace tolvanex
