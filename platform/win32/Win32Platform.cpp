/*
 * Carries out the Platform services that need no start, file or clipboard work: the command line,
 * exit, message boxes, the message loop, the process list, the own session and the clock. The
 * process list and session query go through calls_, which is either this object's own systemCalls_
 * or the WindowsCalls a test gives. Everything else calls Windows directly.
 */
#include "Win32Platform.h"

#include "CommandLine.h"
#include "Messages.h"
#include "SystemProcesses.h"
#include "TimeOfDay.h"

namespace tolvanex {

// The Platform's flags reach MessageBoxW unchanged, so they must equal Windows' own values.
static_assert(MbOk == MB_OK);
static_assert(MbIconExclamation == (MB_OK | MB_ICONEXCLAMATION));

// systemCalls_ is declared before calls_, so it already exists when calls_ is bound to it.
Win32Platform::Win32Platform() : calls_(systemCalls_) {}
Win32Platform::Win32Platform(WindowsCalls& calls) : calls_(calls) {}
Win32Platform::~Win32Platform() = default;

std::wstring Win32Platform::CommandLineTail() {
    return CommandLineTailOf(::GetCommandLineW());
}

void Win32Platform::Terminate(unsigned exitCode) {
    ::ExitProcess(exitCode);
}

void Win32Platform::ShowMessage(std::wstring_view text, std::wstring_view title, unsigned flags) {
    ::MessageBoxW(nullptr, std::wstring(text).c_str(), std::wstring(title).c_str(), flags);
}

void Win32Platform::DispatchEvents() {
    DispatchPendingMessages();
}

// Returns once input arrives or the time is up. MWMO_INPUTAVAILABLE also wakes it for input
// already queued but not yet looked at.
void Win32Platform::WaitForEvents(std::uint32_t milliseconds) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

bool Win32Platform::ForEachProcess(const ProcessVisitor& visit) {
    // The list goes through calls_, so a test's played answers reach ForEachSystemProcess and its
    // loop that grows the buffer.
    return ForEachSystemProcess(visit,
                                [this](void* buffer, unsigned long bytes, unsigned long* needed) {
                                    return calls_.QueryProcessList(buffer, bytes, needed);
                                });
}

std::optional<SessionId> Win32Platform::OwnSession() {
    DWORD session = 0;
    // Any nonzero error leaves the session unknown, not 0.
    if (calls_.QuerySessionId(::GetCurrentProcessId(), session) != 0) {
        return std::nullopt;
    }
    return session;
}

double Win32Platform::SecondsSinceMidnight() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    // Local time restarts at 0 at midnight; PauseSeconds adds a day when it sees the clock go
    // back.
    return SecondsOfDay(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

std::uint64_t Win32Platform::TickCount() {
    return ::GetTickCount64();
}

void Win32Platform::Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

} // namespace tolvanex
