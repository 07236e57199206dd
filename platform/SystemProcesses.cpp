/*
 * Walks the kernel's process list from one NtQuerySystemInformation call, found in ntdll at run
 * time, and hands each entry's name, identifier and session to the visitor. The buffer is sized by
 * retrying while the call reports it too small, then its chained entries are read in place, so the
 * names last only while the visitor runs.
 */
#include "SystemProcesses.h"

#include "Lookup.h"

#include <winternl.h>

#include <algorithm>
#include <memory>

namespace tolvanex {

bool ForEachSystemProcess(const Platform::ProcessVisitor& visit) {
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    // Looked up once, through the static; without it every call returns false.
    static const auto query =
        Lookup<Query>(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (query == nullptr) {
        return false;
    }
    constexpr ULONG SystemProcessList = 5; // SystemProcessInformation
    constexpr LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);
    // Room for a few hundred processes; the list may grow between two calls.
    ULONG bytes = 256 * 1024;
    // ULONGLONG storage keeps the entries read in place 8-byte aligned.
    std::unique_ptr<ULONGLONG[]> list;
    LONG status = InfoLengthMismatch;
    // Up to eight tries, each growing the buffer to the size reported plus 64 KiB, as processes
    // may start between calls.
    for (int attempt = 0; attempt < 8 && status == InfoLengthMismatch; ++attempt) {
        list.reset(new ULONGLONG[bytes / sizeof(ULONGLONG)]);
        ULONG needed = 0;
        status = query(SystemProcessList, list.get(), bytes, &needed);
        bytes = std::max(bytes, needed) + 64 * 1024;
    }
    // Any negative status, a mismatch left after the eighth try included, is a failure.
    if (status < 0) {
        return false;
    }
    const auto* entry = reinterpret_cast<const BYTE*>(list.get());
    for (;;) {
        const auto& process = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(entry);
        // Length counts bytes; an entry without a name buffer gets an empty view.
        const std::wstring_view name =
            process.ImageName.Buffer == nullptr
                ? std::wstring_view()
                : std::wstring_view(process.ImageName.Buffer,
                                    process.ImageName.Length / sizeof(wchar_t));
        visit(name, static_cast<ProcessId>(reinterpret_cast<ULONG_PTR>(process.UniqueProcessId)),
              process.SessionId);
        // A zero offset marks the last entry.
        if (process.NextEntryOffset == 0) {
            return true;
        }
        entry += process.NextEntryOffset;
    }
}

} // namespace tolvanex
