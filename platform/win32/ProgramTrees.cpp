// A started program and every process it starts in turn, watched through a job, and the waits
// for them.
#include "Win32Platform.h"

#include <algorithm>

namespace tolvanex {

Win32Platform::TreeWatch Win32Platform::NewTreeWatch() {
    TreeWatch watch;
    watch.job.reset(::CreateJobObjectW(nullptr, nullptr));
    watch.port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!watch.job || !watch.port) {
        return TreeWatch();
    }
    // No JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: what the prerequisite leaves running when Setup
    // ends runs on. A helper it starts with CREATE_BREAKAWAY_FROM_JOB must not fail because of
    // Setup's job, so breaking away is allowed; it is then no longer waited for.
    // In the extended form, which Windows and Wine both take (Wine 8 refuses the basic one).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = watch.job.get();
    association.CompletionPort = watch.port.get();
    if (!::SetInformationJobObject(watch.job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) ||
        !::SetInformationJobObject(watch.job.get(), JobObjectAssociateCompletionPortInformation,
                                   &association, sizeof association)) {
        return TreeWatch();
    }
    return watch;
}

void Win32Platform::WaitForProcess(ProcessId id, std::uint32_t milliseconds) {
    // Only a process this program started is waited for, through the handle its start gave:
    // opening it again by identifier may be refused, say across integrity levels, and an
    // identifier of a process that has ended may already name another one.
    if (lastStarted_ && ::GetProcessId(lastStarted_.get()) == id) {
        ::WaitForSingleObject(lastStarted_.get(), milliseconds);
    }
}

void Win32Platform::WaitForProgram(ProcessId id, std::uint32_t milliseconds) {
    if (!tree_.job || tree_.root != id) {
        WaitForProcess(id, milliseconds);
        return;
    }
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(tree_.job.get(), JobObjectBasicAccountingInformation,
                                         &accounting, sizeof accounting, nullptr)) {
            // The job cannot be asked: the first process at least is waited for.
            const ULONGLONG now = ::GetTickCount64();
            WaitForProcess(id, now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
            return;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (accounting.ActiveProcesses == 0 || now >= deadline) {
            return;
        }
        // The job tells through its port of each process that joins or ends, and the count is
        // read again then; and at least every 50 ms, since Windows does not promise that every
        // message arrives.
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        ::GetQueuedCompletionStatus(tree_.port.get(), &message, &key, &overlapped,
                                    static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)));
    }
}

} // namespace tolvanex
