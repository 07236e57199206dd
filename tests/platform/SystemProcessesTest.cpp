// The system's list of processes and the sessions it tells, as Windows answers for them.
#include "SystemProcesses.h"
#include "FileNames.h"
#include "Launcher.h"
#include "PlatformTests.h"

#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

namespace tolvanex::platform_tests {
namespace {

// --- a Tolvanex this program may not open ---

// ProcessIdToSessionId needs PROCESS_QUERY_INFORMATION on the process ("ProcessIdToSessionId
// function", Microsoft Learn), which Windows refuses a program of medium integrity on one of
// high integrity, the same user's included ("Mandatory Integrity Control"): a Tolvanex set to
// run as administrator. Wine has no integrity levels and answers for every process.
class ElevatedProcessesRefused : public SystemCalls {
  protected:
    DWORD QuerySessionId(DWORD processId, DWORD& session) override {
        if (processId != ::GetCurrentProcessId()) {
            return ERROR_ACCESS_DENIED;
        }
        return SystemCalls::QuerySessionId(processId, session);
    }
};

TEST(ProcessSessions, AnElevatedTolvanexOfThisSessionCountsAsRunning) {
    TempDir dir(L"Tolvanex");
    const std::wstring application = dir.Make(L"Tolvanex.exe");
    CopyProgram(L"StandIn.exe", application);
    WriteText(application + L".ms", "60000");
    const UniqueProcess running = e2e::StartProgram(application);
    ASSERT_EQ(AwaitRecord(application).starts, 1);

    ElevatedProcessesRefused calls;
    Win32Platform platform(calls);
    EXPECT_TRUE(launcher::IsProcessRunning(platform, L"Tolvanex.exe"));
}

// The list's records are read field by field as the system lays them out, which differs
// between 32-bit and 64-bit programs: this program must be in it, by its name, in its session.
TEST(ProcessSessions, TheSystemsListHoldsThisProgramInItsOwnSession) {
    Win32Platform platform;
    std::wstring name;
    std::optional<SessionId> session;
    ASSERT_TRUE(platform.ForEachProcess([&](std::wstring_view exe, ProcessId id, SessionId in) {
        if (id == ::GetCurrentProcessId()) {
            name = exe;
            session = in;
        }
    }));
    EXPECT_TRUE(SameFileName(name, L"platform_tests.exe")) << e2e::Utf8(name);
    ASSERT_TRUE(session);
    EXPECT_EQ(session, platform.OwnSession());
}

// --- the system's list of processes, as Windows answers for it ---

struct ListRow {
    const char* name;
    // The bytes the list takes at each call, for a list that grows between two calls; the last
    // holds for every later call.
    std::vector<ULONG> sizes;
    // What the system answers a buffer too small with ("NTSTATUS Values"), or, for a list it
    // refuses, every call.
    LONG tooSmall;
    bool refused;
    // The records, by name; a null name is a record with none.
    std::vector<const wchar_t*> names;
};

// Answers as NtQuerySystemInformation does: the list when the buffer takes it, else the status
// of the row and the bytes needed. Keeps what each call was given, and the size of the block the
// C runtime allocated for it (_msize): the bytes given must never pass its end.
struct SystemList {
    explicit SystemList(const ListRow& answers) : row(answers) {}
    const ListRow& row;
    std::vector<std::pair<ULONG, std::size_t>> calls;

    long operator()(void* buffer, unsigned long bytes, unsigned long* needed) {
        calls.emplace_back(bytes, ::_msize(buffer));
        const ULONG size = row.sizes[std::min(calls.size(), row.sizes.size()) - 1];
        if (row.refused) {
            return row.tooSmall;
        }
        if (bytes < size) {
            *needed = size;
            return row.tooSmall;
        }
        auto* at = static_cast<BYTE*>(buffer);
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            auto* record = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(at);
            *record = SYSTEM_PROCESS_INFORMATION{};
            auto* name = reinterpret_cast<wchar_t*>(record + 1);
            const std::size_t length = row.names[i] ? std::wcslen(row.names[i]) : 0;
            if (row.names[i] != nullptr) {
                std::wmemcpy(name, row.names[i], length);
                record->ImageName.Buffer = name;
                record->ImageName.Length = static_cast<USHORT>(length * sizeof(wchar_t));
            }
            record->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(4 * i + 4));
            record->SessionId = 1;
            const std::size_t used = (sizeof *record + length * sizeof(wchar_t) + 7) / 8 * 8;
            record->NextEntryOffset = i + 1 < row.names.size() ? static_cast<ULONG>(used) : 0;
            at += used;
        }
        return 0;
    }
};

class SystemProcessList : public ::testing::TestWithParam<ListRow> {};

TEST_P(SystemProcessList, IsReadWhateverTheSystemAnswersOnTheWay) {
    const ListRow& row = GetParam();
    SystemList system(row);
    std::vector<std::wstring> visited;
    const bool listed = ForEachSystemProcess(
        [&](std::wstring_view name, ProcessId, SessionId) { visited.emplace_back(name); },
        std::ref(system));

    EXPECT_EQ(listed, !row.refused);
    std::vector<std::wstring> names;
    for (std::size_t i = 0; !row.refused && i < row.names.size(); ++i) {
        names.emplace_back(row.names[i] ? row.names[i] : L"");
    }
    EXPECT_EQ(visited, names);
    for (const auto& [bytes, allocated] : system.calls) {
        EXPECT_LE(bytes, allocated) << "the system was given more bytes than there are";
    }
}

const std::vector<const wchar_t*> SomeProcesses{nullptr, L"System", L"Tolvanex.exe"};

INSTANTIATE_TEST_SUITE_P(
    Answers, SystemProcessList,
    ::testing::Values(
        ListRow{"AtOnce", {4000}, STATUS_INFO_LENGTH_MISMATCH, false, SomeProcesses},
        // More than the first buffer, and a length no multiple of the 8-byte units it is
        // allocated in.
        ListRow{"OddLength", {300001}, STATUS_INFO_LENGTH_MISMATCH, false, SomeProcesses},
        ListRow{"BufferTooSmall", {300001}, STATUS_BUFFER_TOO_SMALL, false, SomeProcesses},
        ListRow{"BufferOverflow", {300001}, STATUS_BUFFER_OVERFLOW, false, SomeProcesses},
        ListRow{"GrowsBetweenTwoCalls",
                {300000, 400000},
                STATUS_INFO_LENGTH_MISMATCH,
                false,
                SomeProcesses},
        ListRow{"Refused", {4000}, STATUS_ACCESS_DENIED, true, SomeProcesses}),
    testing::RowName());

} // namespace
} // namespace tolvanex::platform_tests
