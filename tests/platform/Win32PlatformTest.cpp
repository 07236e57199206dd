// The Windows layer itself, driven directly under Wine, where the programs' own runs cannot reach
// a path: a seam stands in for what Wine never does.
#include "Win32Platform.h"
#include "FileHash.h"
#include "FileNames.h"
#include "Launcher.h"
#include "Messages.h"
#include "PathText.h"
#include "Setup.h"
#include "SystemProcesses.h"
#include "WinKit.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <malloc.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvanex {
namespace {

using e2e::AwaitRecord;
using e2e::CopyProgram;
using e2e::ReadRecord;
using e2e::StandInRecord;
using e2e::TempDir;
using e2e::WriteText;

// Windows answers a start of a program that asks for administrator rights with this error; Wine
// never does.
class ElevationRequired : public SystemCalls {
  public:
    int launches = 0;

  protected:
    DWORD LaunchProcess(const wchar_t*, std::wstring&, const wchar_t*, DWORD,
                        PROCESS_INFORMATION&) override {
        ++launches;
        return ErrorElevationRequired;
    }
};

TEST(StartThroughShell, StartsByFullPathWithBlanksAndTheProcessCanBeWaitedFor) {
    TempDir dir(L"Kit with blanks");
    const std::wstring installer = dir.Make(L"Install.exe");
    CopyProgram(L"StandIn.exe", installer);
    WriteText(installer + L".ms", "700");
    // A program named like the folder's first word, which an unquoted start would run instead.
    const std::wstring decoy = dir.Path().substr(0, dir.Path().rfind(L'\\')) + L"\\Kit.exe";
    CopyProgram(L"StandIn.exe", decoy);

    ElevationRequired calls;
    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(installer, std::nullopt);
    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(calls.launches, 1);
    platform.WaitForProgram(started.id, 20000);

    const StandInRecord record = ReadRecord(installer);
    EXPECT_EQ(record.starts, 1);
    EXPECT_TRUE(record.endMs) << "the wait ended before the program did";
    EXPECT_FALSE(e2e::IsRunning(started.id));
    EXPECT_EQ(ReadRecord(decoy).starts, 0);
}

TEST(StartThroughShell, AProgramThatIsNotThereIsNotStarted) {
    TempDir dir(L"Kit with blanks");
    ElevationRequired calls;
    Win32Platform platform(calls);
    EXPECT_EQ(platform.StartProgramFile(dir.Path() + L"\\Install.exe", std::nullopt).outcome,
              Platform::FileStart::NotStarted);
}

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

// --- a file's SHA-256 ---

struct HashRow {
    const char* name;
    std::string content;
    const char* sha256; // as sha256sum writes it
};

class FileSha256 : public ::testing::TestWithParam<HashRow> {};

std::string Hex(const Sha256& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

// The SHA-256 of a file; an empty optional when it cannot be had.
std::optional<Sha256> HashOf(const std::wstring& path) {
    const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return file ? Sha256OfFile(file.get()) : std::nullopt;
}

TEST_P(FileSha256, IsTheDigestOfWhatTheFileHolds) {
    TempDir dir(L"Hash");
    const std::wstring file = dir.Make(L"content");
    WriteText(file, GetParam().content);
    const auto digest = HashOf(file);
    ASSERT_TRUE(digest);
    EXPECT_EQ(Hex(*digest), GetParam().sha256);
}

// Blocks of the size the file is read in, a byte more, and several, each byte told apart.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, FileSha256,
    ::testing::Values(
        HashRow{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashRow{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashRow{"OneBlock", std::string(HashBlockBytes, 'a'),
                "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
        HashRow{"OneBlockAndAByte", std::string(HashBlockBytes, 'a') + "b",
                "371264331be3a89bb42c4fea3770469e9094f6ce8c8244b9ac2beb9ffd80e621"},
        HashRow{"ThreeBlocks", Bytes(3 * HashBlockBytes),
                "f6dd7fec8584ad00219a447071c1fa368a1caee4d9c146083d233713ddccd2c0"}),
    testing::RowName());

// --- a pinned file, held from its check to its start ---

// Between the check and the start, another program tries to change the installer: to write it,
// to delete it, to move it away, to move another program over it.
class ChangedBeforeTheStart : public SystemCalls {
  public:
    std::wstring installer, other;
    std::vector<DWORD> errors;

  protected:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        const std::wstring tool = e2e::BinDir() + L"\\Replace.exe";
        const std::wstring quoted = L"\"" + installer + L"\"";
        for (const std::wstring& arguments : {L"write " + quoted, L"delete " + quoted,
                                              L"replace " + quoted + L" \"" + other + L"\"",
                                              L"replace \"" + other + L"\" " + quoted}) {
            errors.push_back(e2e::RunProgram(tool, arguments).exitCode);
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }
};

TEST(PinnedStart, NoOtherProgramCanChangeTheFileBetweenItsCheckAndItsStart) {
    TempDir dir(L"Kit");
    ChangedBeforeTheStart calls;
    calls.installer = dir.Make(L"msttss22L.exe");
    calls.other = dir.Make(L"Other.exe");
    CopyProgram(L"StandIn.exe", calls.installer);
    CopyProgram(L"Replace.exe", calls.other);
    const auto pinned = HashOf(calls.installer);
    ASSERT_TRUE(pinned);

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(calls.installer, pinned);

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    // Refused by the share mode of the handle held, which Wine enforces between its processes; a
    // file moved over an open one is refused access ("the target file was open and
    // ReplaceIfExists is nonzero", MS-FSCC 2.4.42 FileRenameInformation).
    EXPECT_EQ(calls.errors, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                                                ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}));
    EXPECT_EQ(AwaitRecord(calls.installer).starts, 1);
    EXPECT_EQ(HashOf(calls.installer), pinned);
}

// Setup checks a pinned main installer before the prerequisite runs, so that the check, as long
// as the file is large, does not lengthen the pause between the two: the file checked then is the
// one started, held all the while, and not read again.
class OpensCounted : public SystemCalls {
  public:
    int opens = 0;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        ++opens;
        return SystemCalls::OpenExisting(path, access, share, flags, file);
    }
};

TEST(PinnedStart, AFileHeldAheadIsStartedAsCheckedThenAndHeldTillThen) {
    TempDir dir(L"Kit");
    const std::wstring installer = dir.Make(L"Install.exe");
    CopyProgram(L"StandIn.exe", installer);
    const auto pinned = HashOf(installer);
    ASSERT_TRUE(pinned);

    OpensCounted calls;
    Win32Platform platform(calls);
    platform.HoldProgramFile(installer, *pinned);
    const int opensToHold = calls.opens;
    const std::wstring tool = e2e::BinDir() + L"\\Replace.exe";
    EXPECT_EQ(e2e::RunProgram(tool, L"write \"" + installer + L"\"").exitCode,
              DWORD{ERROR_SHARING_VIOLATION});
    const auto started = platform.StartProgramFile(installer, pinned);

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(calls.opens, opensToHold) << "opened again to be checked again";
    EXPECT_EQ(AwaitRecord(installer).starts, 1);
}

// Windows refuses to rename a folder while a handle that does not share delete is open on it
// ("CreateFileW function", FILE_SHARE_DELETE), a handle with access to its data, that is, since
// only such a handle takes part in sharing ("Algorithm to Check Sharing Access to an Existing
// Stream or Directory", MS-FSA 2.1.5.1.2.2). Wine renames a folder whatever is open on it. This
// platform plays Windows' answer: between the check and the start it renames the installer's
// folder away, as another program would, and puts a folder with another program in its place,
// unless a handle it gave out is still open on that folder in that way.
class FolderSwappedBeforeTheStart : public SystemCalls {
  public:
    std::wstring folder, other;
    bool refused = false;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        const DWORD error = SystemCalls::OpenExisting(path, access, share, flags, file);
        constexpr DWORD DataAccess =
            FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE;
        if (error == 0 && (access & DataAccess) != 0 && (share & FILE_SHARE_DELETE) == 0) {
            holding_.push_back(file.get());
        }
        return error;
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        refused = Held(folder);
        if (!refused) {
            ::MoveFileExW(folder.c_str(), (folder + L" away").c_str(), 0);
            ::CreateDirectoryW(folder.c_str(), nullptr);
            ::CopyFileW(other.c_str(), (folder + L"\\msttss22L.exe").c_str(), FALSE);
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }

  private:
    // Whether one of those handles is still open on the folder.
    bool Held(const std::wstring& path) const {
        for (const HANDLE handle : holding_) {
            std::wstring name(32768, L'\0');
            name.resize(::GetFinalPathNameByHandleW(handle, name.data(),
                                                    static_cast<DWORD>(name.size()), 0));
            if (!name.empty() && SameFileName(PlainPath(name), path)) {
                return true;
            }
        }
        return false;
    }
    std::vector<HANDLE> holding_;
};

TEST(PinnedStart, NoFolderOnTheWayCanBeSwappedBetweenTheCheckAndTheStart) {
    TempDir dir(L"Downloads");
    FolderSwappedBeforeTheStart calls;
    calls.folder = dir.Path() + L"\\Kit";
    calls.other = dir.Make(L"Other.exe");
    const std::wstring installer = dir.Make(L"Kit\\msttss22L.exe");
    CopyProgram(L"StandIn.exe", installer);
    CopyProgram(L"Replace.exe", calls.other);

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(installer, HashOf(installer));

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_TRUE(calls.refused) << "the installer's folder was not held at the start";
    EXPECT_EQ(AwaitRecord(installer).starts, 1);
}

// A junction or symbolic link on the installer's way can be pointed elsewhere between the check
// and the start, with no file or folder it led to touched. Wine makes no such link; this
// platform plays one: as Setup checks the installer, its path leads to the kit's file elsewhere
// (opening it opens that one, as Windows' would through the link), and by the start the link
// leads to a folder with another program of that name (the path, opened as it is).
class LinkPointedElsewhere : public SystemCalls {
  public:
    std::wstring throughLink, linkedTo;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        const bool linked = path == throughLink;
        return SystemCalls::OpenExisting(linked ? linkedTo.c_str() : path, access, share, flags,
                                         file);
    }
};

TEST(PinnedStart, StartsTheFileCheckedWhereverALinkOnItsWayLeadsMeanwhile) {
    TempDir dir(L"Downloads");
    LinkPointedElsewhere calls;
    calls.throughLink = dir.Make(L"Link\\msttss22L.exe");
    calls.linkedTo = dir.Make(L"Kit\\msttss22L.exe");
    CopyProgram(L"Replace.exe", calls.throughLink);
    CopyProgram(L"StandIn.exe", calls.linkedTo);

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(calls.throughLink, HashOf(calls.linkedTo));

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(AwaitRecord(calls.linkedTo).starts, 1);
}

// --- the pause, with the real clock and message loop ---

constexpr UINT CountedMessage = WM_APP + 1;
constexpr int MessagesPosted = 5;

struct PauseRun {
    HANDLE ready = nullptr;
    HWND window = nullptr;
    int handled = 0;
    int handledWhenPauseEnded = -1;
    double processorMs = -1;
};

PauseRun* g_pauseRun = nullptr;

LRESULT CALLBACK CountMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CountedMessage) {
        ++g_pauseRun->handled;
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

double ThreadProcessorMs() {
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& time) {
        return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) |
                                   time.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

// Owns a window, as Setup's thread owns its message queue, and pauses one second.
DWORD WINAPI PauseWithAWindow(void* context) {
    auto* run = static_cast<PauseRun*>(context);
    const UniqueWindow window = CreateMessageOnlyWindow(L"TolvanexPauseTest", CountMessages);
    run->window = window.get();
    Win32Platform platform;
    const double before = ThreadProcessorMs();
    ::SetEvent(run->ready);
    setup::PauseSeconds(platform, 1.0);
    run->processorMs = ThreadProcessorMs() - before;
    run->handledWhenPauseEnded = run->handled;
    return 0;
}

TEST(PauseSeconds, HandlesMessagesPostedMeanwhileAndSleepsBetweenThem) {
    PauseRun run;
    g_pauseRun = &run;
    const UniqueEvent ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    run.ready = ready.get();
    const std::uint64_t began = e2e::EpochMs();
    const UniqueThread thread(::CreateThread(nullptr, 0, PauseWithAWindow, &run, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 10000), WAIT_OBJECT_0);
    for (int i = 0; i < MessagesPosted; ++i) {
        ::Sleep(100);
        ::PostMessageW(run.window, CountedMessage, 0, 0);
    }
    if (::WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0) {
        // A message loop that never lets go of a message, say: the pause would never end.
        ::TerminateThread(thread.get(), 1);
        FAIL() << "the pause did not end within 10 s";
    }
    EXPECT_GE(e2e::EpochMs() - began, 990u);
    EXPECT_EQ(run.handledWhenPauseEnded, MessagesPosted);
    // A pause that spins takes a processor for the whole second; one that sleeps, next to none.
    EXPECT_GE(run.processorMs, 0.0);
    EXPECT_LT(run.processorMs, 300.0);
}

// --- the DLL search restriction, at run time ---

struct DllRow {
    const char* name;
    std::wstring arguments;
    DWORD loadedFrom; // DllProbe's exit status
};

class DllSearch : public ::testing::TestWithParam<DllRow> {};

// A copy of a DLL of the build in the system folder, removed when it goes.
class SystemCopy {
  public:
    explicit SystemCopy(const wchar_t* dll) {
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        path_ = std::wstring(system) + L"\\" + dll;
        CopyProgram(dll, path_);
    }
    ~SystemCopy() { ::DeleteFileW(path_.c_str()); }
    SystemCopy(const SystemCopy&) = delete;
    SystemCopy& operator=(const SystemCopy&) = delete;

  private:
    std::wstring path_;
};

TEST_P(DllSearch, TheSystemsCopyIsLoadedOnlyAfterTheRestriction) {
    // Setup's folder is typically Downloads, where anyone can leave a DLL.
    TempDir dir(L"Downloads");
    const std::wstring probe = dir.Make(L"DllProbe.exe");
    CopyProgram(L"DllProbe.exe", probe);
    CopyProgram(L"PlantProbe.dll", dir.Make(L"PlantProbe.dll"));
    const SystemCopy probeDll(L"PlantProbe.dll");
    const SystemCopy hostDll(L"PlantHost.dll");
    const auto run = e2e::RunProgram(probe, GetParam().arguments, dir.Path());
    EXPECT_EQ(run.exitCode, GetParam().loadedFrom)
        << "0: system folder, 1: beside the program, 2: elsewhere, 3: not loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Loads, DllSearch,
    ::testing::Values(
        DllRow{"Restricted", L"", 0},
        // Without the restriction the planted copy wins: the case above means something.
        DllRow{"UnrestrictedTakesThePlant", L"unrestricted", 1},
        // What a DLL of the system loads in turn, as shell32 and ole32 do, comes from the system
        // folder too, on the loader of Windows 7 without its update as well: there
        // LOAD_WITH_ALTERED_SEARCH_PATH makes the loaded DLL's own folder the first place
        // searched ("LoadLibraryExW function", "Dynamic-Link Library Search Order", Microsoft
        // Learn), where the standard search begins beside the program.
        DllRow{"SystemDllBringsItsOwn", L"through-system-dll", 0},
        DllRow{"SystemDllBringsItsOwnOnALegacyLoader", L"through-system-dll legacy", 0},
        // Loaded with no flag there, the system's DLL takes the plant: the case above means
        // something.
        DllRow{"LegacyLoadWithoutTheFlagTakesThePlant", L"through-system-dll legacy without-flag",
               1}),
    testing::RowName());

// --- what the clipboard holds, read back from its blocks ---

struct BlockRow {
    const char* name;
    std::wstring text;
};

class ClipboardBlocks : public ::testing::TestWithParam<BlockRow> {};

// The size of the block the clipboard gives for a format, and whether its characters are the
// text followed by a terminating zero, all within that size.
template <typename Char> void ExpectBlockHolds(UINT format, const std::basic_string<Char>& text) {
    const HANDLE block = ::GetClipboardData(format);
    ASSERT_NE(block, nullptr) << "format " << format;
    const SIZE_T size = ::GlobalSize(block);
    ASSERT_GE(size, (text.size() + 1) * sizeof(Char)) << "format " << format;
    const auto* chars = static_cast<const Char*>(::GlobalLock(block));
    ASSERT_NE(chars, nullptr) << "format " << format;
    EXPECT_EQ(std::memcmp(chars, text.data(), text.size() * sizeof(Char)), 0)
        << "format " << format;
    EXPECT_EQ(chars[text.size()], Char{0}) << "format " << format;
    ::GlobalUnlock(block);
}

TEST_P(ClipboardBlocks, EachFormatHoldsItsTextAndItsTerminatingZero) {
    const std::wstring& text = GetParam().text;
    Win32Platform platform;
    // As Tolvakey puts it there, waiting for another test's program that holds it a moment.
    ASSERT_TRUE(launcher::PutOnClipboard(platform, text));

    // Read in this process, where the clipboard hands back the very blocks it was given.
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ExpectBlockHolds(CF_UNICODETEXT, text);
    ExpectBlockHolds(CF_TEXT, e2e::Encode(text, CP_ACP));
    ::CloseClipboard();
}

INSTANTIATE_TEST_SUITE_P(Texts, ClipboardBlocks,
                         ::testing::Values(BlockRow{"Command", L"/\u00E0 3 1"},
                                           BlockRow{"Empty", L""},
                                           BlockRow{"Long", std::wstring(70000, L'x')}),
                         testing::RowName());

// --- the form of the path Windows is asked about ---

// Records what the file test and the start ask Windows, and answers as for a file that is not
// there: Wine takes any form of a path, so only what is passed shows the form.
class PathsAsked : public SystemCalls {
  public:
    std::vector<std::wstring> attributes, applications, commandLines;

  protected:
    DWORD QueryAttributes(const wchar_t* path, DWORD& error) override {
        attributes.emplace_back(path);
        error = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine, const wchar_t*,
                        DWORD, PROCESS_INFORMATION&) override {
        applications.emplace_back(application);
        commandLines.push_back(commandLine);
        return ERROR_FILE_NOT_FOUND;
    }
};

struct PathRow {
    const char* name;
    std::wstring path;
    std::wstring asked; // what Windows is to be given as the file's name
};

class PathForm : public ::testing::TestWithParam<PathRow> {};

TEST_P(PathForm, FileTestAndStartNameTheFileInAFormWindowsTakes) {
    PathsAsked calls;
    Win32Platform platform(calls);
    EXPECT_EQ(platform.FileExists(GetParam().path), false);
    EXPECT_EQ(platform.StartProgramFile(GetParam().path, std::nullopt).outcome,
              Platform::FileStart::NotStarted);

    EXPECT_EQ(calls.attributes, std::vector<std::wstring>{GetParam().asked});
    EXPECT_EQ(calls.applications, std::vector<std::wstring>{GetParam().asked});
    // The program reads its own command line: the path there is as Setup built it.
    EXPECT_EQ(calls.commandLines, std::vector<std::wstring>{L"\"" + GetParam().path + L"\""});
}

const std::wstring DeepFolder = L"C:\\" + std::wstring(150, L'k') + L"\\" + std::wstring(150, L'k');

INSTANTIATE_TEST_SUITE_P(Paths, PathForm,
                         ::testing::Values(PathRow{"Short", L"C:\\Kit\\Install.exe",
                                                   L"C:\\Kit\\Install.exe"},
                                           PathRow{"PastMaxPath", DeepFolder + L"\\Install.exe",
                                                   L"\\\\?\\" + DeepFolder + L"\\Install.exe"}),
                         testing::RowName());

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

// --- Setup started elevated from a drive of the user's own session ---

// An elevated program does not see the drive letters of the user's non-elevated logon session,
// mapped ones (KB 937624, "Programs may be unable to access some network locations after you
// turn on User Account Control") and SUBST ones alike: Setup, started as Q:\kit\Setup.exe, finds
// nothing under Q:, or, where Q: means something in the global namespace ("Defining an MS-DOS
// Device Name"), another volume's file. The system still names Setup's own file by the share or
// the volume it lies on. Wine has one session and no such drive.
class UnseenDrive : public SystemCalls {
  public:
    std::wstring moduleFile;
    std::optional<std::wstring> nativeName;
    // The files Windows finds, each with the name the system gives it; nothing else is there.
    std::map<std::wstring, std::wstring> files;
    // The drive letters of the global namespace, with what they stand for.
    std::map<wchar_t, std::wstring> drives;
    std::vector<std::wstring> started;

    std::optional<std::wstring> ModuleFileName() override { return moduleFile; }
    std::optional<std::wstring> NativeImageName() override { return nativeName; }
    DWORD QueryAttributes(const wchar_t* path, DWORD& error) override {
        if (files.count(path) == 0) {
            error = ERROR_PATH_NOT_FOUND;
            return INVALID_FILE_ATTRIBUTES;
        }
        error = 0;
        return FILE_ATTRIBUTE_NORMAL;
    }
    std::optional<std::wstring> NativeNameOf(const wchar_t* path) override {
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<std::wstring>(found->second);
    }
    std::optional<std::wstring> DeviceOfDrive(wchar_t letter) override {
        const auto found = drives.find(letter);
        return found == drives.end() ? std::nullopt : std::optional<std::wstring>(found->second);
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring&, const wchar_t*, DWORD,
                        PROCESS_INFORMATION&) override {
        started.emplace_back(application);
        return ERROR_ACCESS_DENIED;
    }
};

// Setup's messages, kept rather than shown, and its end, which does not end the test.
class MessagesKept : public Win32Platform {
  public:
    using Win32Platform::Win32Platform;
    std::vector<std::wstring> titles;

    void ShowMessage(std::wstring_view, std::wstring_view title, unsigned) override {
        titles.emplace_back(title);
    }
    void Terminate(unsigned) override {}
};

struct DriveRow {
    const char* name;
    std::wstring moduleFile;
    std::optional<std::wstring> nativeName; // Setup's own file, as the system names it
    // Folders of Setup.exe and both installers that Windows finds, each with the device the
    // system names their files by.
    std::map<std::wstring, std::wstring> kits;
    std::map<wchar_t, std::wstring> drives;
    std::optional<std::wstring> folder; // ProgramDirectory's answer
};

class ProgramFolder : public ::testing::TestWithParam<DriveRow> {};

std::wstring InFolder(const std::wstring& folder, const wchar_t* file) {
    return (folder.back() == L'\\' ? folder : folder + L"\\") + file;
}

TEST_P(ProgramFolder, IsSetupsOwnInAFormSetupCanReach) {
    const DriveRow& row = GetParam();
    UnseenDrive calls;
    calls.moduleFile = row.moduleFile;
    calls.nativeName = row.nativeName;
    calls.drives = row.drives;
    for (const auto& [folder, device] : row.kits) {
        for (const wchar_t* file : {L"Setup.exe", L"msttss22L.exe", L"Install.exe"}) {
            const std::wstring path = InFolder(folder, file);
            // C:\kit\... on the volume's device, \\server\... on \Device\Mup\server\...
            calls.files[path] = device + path.substr(path[0] == L'\\' ? 1 : 2);
        }
    }
    MessagesKept platform(calls);
    EXPECT_EQ(platform.ProgramDirectory(), row.folder);

    // The installers are tested and started where Setup found itself, and nowhere else.
    setup::RunSetup(platform, {});
    if (!row.folder) {
        EXPECT_EQ(platform.titles, std::vector<std::wstring>{L"Fatal Error"});
        EXPECT_TRUE(calls.started.empty());
    } else if (row.kits.count(*row.folder) == 0) {
        EXPECT_EQ(platform.titles, (std::vector<std::wstring>{L"Missing File", L"Missing File"}));
        EXPECT_TRUE(calls.started.empty());
    } else {
        EXPECT_EQ(calls.started,
                  (std::vector<std::wstring>{InFolder(*row.folder, L"msttss22L.exe"),
                                             InFolder(*row.folder, L"Install.exe")}));
        // Neither is missing; the start that the seam refuses ends in the honest "Error".
        EXPECT_EQ(platform.titles, std::vector<std::wstring>{L"Error"});
    }
}

const std::wstring Redirector = L"\\Device\\Mup\\;LanmanRedirector\\;Q:000000000003e7d0";
const std::wstring Volume = L"\\Device\\HarddiskVolume3";
const std::map<wchar_t, std::wstring> GlobalDrives{{L'C', Volume}, {L'D', L"\\Device\\CdRom0"}};

// A folder's files as the system names them: on a share, by MUP's device and the share; on a
// volume, by its device.
INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramFolder,
    ::testing::Values(
        DriveRow{"MappedDriveByItsShare",
                 L"Q:\\kit\\Setup.exe",
                 Redirector + L"\\server\\share\\kit\\Setup.exe",
                 {{L"\\\\server\\share\\kit", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share\\kit"},
        DriveRow{"MappedDriveRootByItsShare",
                 L"Q:\\Setup.exe",
                 Redirector + L"\\server\\share\\Setup.exe",
                 {{L"\\\\server\\share", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share"},
        // A SUBST drive Q: for C:\real: by the letter of the volume it lies on.
        DriveRow{"SubstDriveByItsVolume",
                 L"Q:\\kit\\Setup.exe",
                 Volume + L"\\real\\kit\\Setup.exe",
                 {{L"C:\\real\\kit", Volume}},
                 GlobalDrives,
                 L"C:\\real\\kit"},
        // Q: of the global namespace is another volume, with a Setup.exe of its own.
        DriveRow{"LetterOfAnotherVolume",
                 L"Q:\\kit\\Setup.exe",
                 Volume + L"\\real\\kit\\Setup.exe",
                 {{L"Q:\\kit", L"\\Device\\CdRom1"}, {L"C:\\real\\kit", Volume}},
                 {{L'C', Volume}, {L'Q', L"\\Device\\CdRom1"}},
                 L"C:\\real\\kit"},
        // And Setup's own volume has no letter: no folder Setup can call its own.
        DriveRow{"AnotherVolumesFileAndNoWayToItsOwn",
                 L"Q:\\kit\\Setup.exe",
                 L"\\Device\\HarddiskVolume7\\kit\\Setup.exe",
                 {{L"Q:\\kit", L"\\Device\\CdRom1"}},
                 {{L'Q', L"\\Device\\CdRom1"}},
                 std::nullopt},
        // The share cannot be reached either: everything as it was, messages included.
        DriveRow{"ShareOutOfReach",
                 L"Q:\\kit\\Setup.exe",
                 Redirector + L"\\server\\share\\kit\\Setup.exe",
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        DriveRow{"VolumeWithoutALetter",
                 L"Q:\\kit\\Setup.exe",
                 L"\\Device\\HarddiskVolume7\\kit\\Setup.exe",
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        DriveRow{"NoNameFromTheSystem",
                 L"Q:\\kit\\Setup.exe",
                 std::nullopt,
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        // Folders that reach Setup's own file stay as they are.
        DriveRow{"LocalFolder",
                 L"C:\\Kit\\Setup.exe",
                 Volume + L"\\Kit\\Setup.exe",
                 {{L"C:\\Kit", Volume}},
                 GlobalDrives,
                 L"C:\\Kit"},
        // The system names Setup's file in the letter case it was started by.
        DriveRow{"LetterCaseAsStarted",
                 L"c:\\KIT\\setup.exe",
                 Volume + L"\\KIT\\SETUP.EXE",
                 {{L"c:\\KIT", Volume}},
                 GlobalDrives,
                 L"c:\\KIT"},
        DriveRow{"DriveRoot",
                 L"D:\\Setup.exe",
                 std::nullopt,
                 {{L"D:\\", L"\\Device\\CdRom0"}},
                 GlobalDrives,
                 L"D:\\"},
        DriveRow{"SharePath",
                 L"\\\\server\\share\\kit\\Setup.exe",
                 L"\\Device\\Mup\\server\\share\\kit\\Setup.exe",
                 {{L"\\\\server\\share\\kit", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share\\kit"}),
    testing::RowName());

// --- a current folder past MAX_PATH ---

// With long paths enabled SetCurrentDirectoryW takes a folder past MAX_PATH, but "setting a
// current directory longer than MAX_PATH causes CreateProcessW to fail" ("SetCurrentDirectory
// function", Microsoft Learn): the folder with its trailing backslash must fit in MAX_PATH - 1
// characters. Wine starts the program all the same.
class CurrentFolderLimit : public SystemCalls {
  protected:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        std::wstring folder = currentDirectory != nullptr ? currentDirectory : CurrentFolder();
        if (folder.back() != L'\\') {
            folder += L'\\';
        }
        if (folder.size() > MAX_PATH - 1) {
            return ERROR_DIRECTORY;
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }
};

// Restores the current folder when it goes.
class RestoreCurrentFolder {
  public:
    RestoreCurrentFolder() : saved_(CurrentFolder()) {}
    ~RestoreCurrentFolder() { ::SetCurrentDirectoryW(saved_.c_str()); }
    RestoreCurrentFolder(const RestoreCurrentFolder&) = delete;
    RestoreCurrentFolder& operator=(const RestoreCurrentFolder&) = delete;

  private:
    std::wstring saved_;
};

std::wstring LongForm(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    full.resize(::GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size())));
    return full;
}

TEST(StartFromALongCurrentFolder, StartsTheProgramInThatFolder) {
    TempDir dir(L"Kit");
    std::wstring relative = std::wstring(60, L'k');
    while (dir.Path().size() + 1 + relative.size() < MAX_PATH + 40) {
        relative += L"\\" + std::wstring(60, L'k');
    }
    const std::wstring deep = dir.Path() + L"\\" + relative;
    dir.Make(relative + L"\\x"); // the folders on the way
    const std::wstring installer = dir.Make(L"Install.exe");
    CopyProgram(L"StandIn.exe", installer);
    RestoreCurrentFolder restore;
    ASSERT_TRUE(::SetCurrentDirectoryW(deep.c_str()));

    CurrentFolderLimit calls;
    Win32Platform platform(calls);
    ASSERT_EQ(platform.StartProgramFile(installer, std::nullopt).outcome,
              Platform::FileStart::Started)
        << "the start was refused its folder";
    const StandInRecord record = AwaitRecord(installer);
    ASSERT_EQ(record.starts, 1);
    EXPECT_TRUE(SameFileName(LongForm(record.folder), deep)) << e2e::Utf8(record.folder);
}

// --- the 8-bit text when the conversion fails ---

// "If the clipboard holds CF_UNICODETEXT and no CF_TEXT, the system provides CF_TEXT converted
// from it on request" ("Clipboard Formats", synthesized formats, Microsoft Learn): a CF_TEXT of
// the program's own, even empty, is what 8-bit readers get instead.
class AnsiConversionFails : public SystemCalls {
  protected:
    std::optional<std::string> AnsiText(std::wstring_view) override { return std::nullopt; }
};

TEST(ClipboardText, AFailedConversionLeavesTheEightBitTextToWindows) {
    const std::wstring text = L"/\u00E0 3 1";
    AnsiConversionFails calls;
    Win32Platform platform(calls);
    ASSERT_TRUE(launcher::PutOnClipboard(platform, text));

    EXPECT_EQ(e2e::ClipboardUnicode(), text);
    EXPECT_EQ(e2e::ClipboardAnsi(), e2e::Encode(text, CP_ACP));
}

} // namespace
} // namespace tolvanex
