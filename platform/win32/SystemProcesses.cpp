#include "SystemProcesses.h"

// ntstatus.h names every status, windows.h a few of them too unless told not to.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include "DllFunction.h"

#include <algorithm>
#include <memory>

namespace tolvanex {

namespace {

// Each status by which the system says the buffer was too small ("NTSTATUS Values").
bool TooSmall(NTSTATUS status) {
    return status == STATUS_INFO_LENGTH_MISMATCH || status == STATUS_BUFFER_TOO_SMALL ||
           status == STATUS_BUFFER_OVERFLOW;
}

} // namespace

bool ForEachSystemProcess(const Platform::ProcessVisitor& visit, const ProcessListQuery& query) {
    // Room for a few hundred processes; the list may grow between two calls. In 8-byte units, as
    // the records' 64-bit fields want them aligned, and the system is told exactly what there is.
    ULONG bytes = 256 * 1024;
    std::unique_ptr<ULONGLONG[]> list;
    ULONG given = 0;
    NTSTATUS status = STATUS_INFO_LENGTH_MISMATCH;
    for (int attempt = 0; attempt < 8 && TooSmall(status); ++attempt) {
        constexpr ULONG Unit = sizeof(ULONGLONG);
        const ULONG units = (bytes + Unit - 1) / Unit;
        list.reset(new ULONGLONG[units]);
        given = units * Unit;
        ULONG needed = 0;
        status = query(list.get(), given, &needed);
        bytes = std::max(given, needed) + 64 * 1024;
    }
    if (!NT_SUCCESS(status)) {
        return false;
    }
    const auto* begin = reinterpret_cast<const BYTE*>(list.get());
    for (ULONG at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= given;) {
        const auto& process = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(begin + at);
        const std::wstring_view name =
            process.ImageName.Buffer == nullptr
                ? std::wstring_view()
                : std::wstring_view(process.ImageName.Buffer,
                                    process.ImageName.Length / sizeof(wchar_t));
        visit(name, static_cast<ProcessId>(reinterpret_cast<ULONG_PTR>(process.UniqueProcessId)),
              process.SessionId);
        if (process.NextEntryOffset == 0) {
            return true;
        }
        at += process.NextEntryOffset;
    }
    return true;
}

long QuerySystemProcessList(void* buffer, unsigned long bytes, unsigned long* needed) {
    static const auto query = FunctionInDll<decltype(&::NtQuerySystemInformation)>(
        ::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (query == nullptr) {
        return STATUS_NOT_IMPLEMENTED;
    }
    return query(SystemProcessInformation, buffer, bytes, needed);
}

bool ForEachSystemProcess(const Platform::ProcessVisitor& visit) {
    return ForEachSystemProcess(visit, QuerySystemProcessList);
}

} // namespace tolvanex
