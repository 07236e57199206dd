// A started program's tree: the job it joins where Windows lets it, and the wait for it.
#include "PlatformTests.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvanex::platform_tests {
namespace {

// --- a prerequisite whose tree cannot be watched ---

// Records each start's creation flags and each process joining a job, in the order they came,
// and whether the program's first thread was still suspended when it joined.
class StartsRecorded : public SystemCalls {
  public:
    std::vector<std::wstring> steps;
    std::optional<bool> suspendedWhenJoining;
    ~StartsRecorded() override {
        for (const HANDLE thread : threads_) {
            ::CloseHandle(thread);
        }
    }

  protected:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        steps.push_back((creationFlags & CREATE_SUSPENDED) != 0 ? L"start suspended" : L"start");
        const DWORD error = SystemCalls::LaunchProcess(application, commandLine, currentDirectory,
                                                       creationFlags, info);
        if (error == 0) {
            // A handle of the test's own, to look at the thread once the platform has let go.
            HANDLE thread = nullptr;
            ::DuplicateHandle(::GetCurrentProcess(), info.hThread, ::GetCurrentProcess(), &thread,
                              0, FALSE, DUPLICATE_SAME_ACCESS);
            threads_.push_back(thread);
        }
        return error;
    }
    bool AssignToJob(HANDLE job, HANDLE process) override {
        steps.emplace_back(L"join");
        // The count of suspensions before this one: 1 for a thread created suspended.
        const HANDLE thread = threads_.back();
        suspendedWhenJoining = ::SuspendThread(thread) == 1;
        ::ResumeThread(thread);
        return SystemCalls::AssignToJob(job, process);
    }
    std::vector<HANDLE> threads_;
};

struct JobRow {
    const char* name;
    bool jobsNest;    // Windows 8 and later
    bool jobRefused;  // the program cannot join Setup's job
    bool unresumable; // the thread of the program started suspended cannot be resumed
    std::vector<std::wstring> steps;
    bool treeWaitedFor; // else the program's own process alone
};

// Plays a Windows where jobs do not nest (Windows 7), a job that refuses the program, or a thread
// that cannot be resumed, by the start seam's thread handle.
class JobsAsWindowsAnswers : public StartsRecorded {
  public:
    explicit JobsAsWindowsAnswers(const JobRow& row) : row_(row) {}

  protected:
    bool JobsNest() override { return row_.jobsNest; }
    bool AssignToJob(HANDLE job, HANDLE process) override {
        return StartsRecorded::AssignToJob(job, process) && !row_.jobRefused;
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        const DWORD error = StartsRecorded::LaunchProcess(application, commandLine,
                                                          currentDirectory, creationFlags, info);
        if (error == 0 && row_.unresumable && (creationFlags & CREATE_SUSPENDED) != 0) {
            // An event's handle where the thread's should be: ResumeThread fails on it.
            ::CloseHandle(info.hThread);
            info.hThread = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        return error;
    }

  private:
    const JobRow& row_;
};

class StartProgramTree : public ::testing::TestWithParam<JobRow> {};

TEST_P(StartProgramTree, LetsTheProgramRunWhateverComesOfItsJob) {
    const JobRow& row = GetParam();
    TempDir dir(L"Kit");
    const std::wstring prerequisite = dir.Make(L"msttss22L.exe");
    CopyProgram(L"StandIn.exe", prerequisite);
    WriteText(prerequisite + L".ms", "300");

    // It hands on to a helper that outlives it by more than a second.
    const std::wstring helper = dir.Make(L"Helper.exe");
    CopyProgram(L"StandIn.exe", helper);
    WriteText(helper + L".ms", "1500");
    WriteText(prerequisite + L".child", e2e::Utf8(helper));

    JobsAsWindowsAnswers calls(row);
    Win32Platform platform(calls);
    const auto started = platform.StartProgramTree(prerequisite, std::nullopt);
    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(calls.steps, row.steps);
    // In the job before it ran a single instruction, so that nothing it starts escapes.
    EXPECT_NE(calls.suspendedWhenJoining, false) << "it joined the job already running";
    platform.WaitForProgram(started.id, 20000);
    const bool helperEnded = ReadRecord(helper).endMs.has_value();

    // Never left suspended: it ran once, to its end, and the wait lasted until then.
    const StandInRecord record = ReadRecord(prerequisite);
    EXPECT_EQ(record.starts, 1);
    EXPECT_TRUE(record.endMs) << "the wait ended before the program did";
    EXPECT_EQ(e2e::ProcessesOf(prerequisite), 0) << "a process of it was left behind";
    EXPECT_EQ(helperEnded, row.treeWaitedFor);
}

// "A process can be associated with only one job" before Windows 8 ("AssignProcessToJobObject
// function", Microsoft Learn): there a prerequisite in Setup's job could put none of its own
// children in a job, so Setup starts it outside one. Wine nests jobs, as Windows 8 does.
INSTANTIATE_TEST_SUITE_P(
    Jobs, StartProgramTree,
    ::testing::Values(JobRow{"JobsNest", true, false, false, {L"start suspended", L"join"}, true},
                      JobRow{"JobsDoNotNest", false, false, false, {L"start"}, false},
                      JobRow{"JobRefused", true, true, false, {L"start suspended", L"join"}, false},
                      // Ended, and started again outside the job, rather than left suspended.
                      JobRow{"ThreadCannotBeResumed",
                             true,
                             false,
                             true,
                             {L"start suspended", L"join", L"start"},
                             false}),
    testing::RowName());

} // namespace
} // namespace tolvanex::platform_tests
