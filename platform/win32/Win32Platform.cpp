#include "Win32Platform.h"

#include "CommandLine.h"
#include "FileHash.h"
#include "Lookup.h"
#include "Messages.h"
#include "SystemProcesses.h"
#include "TimeOfDay.h"

#include <objbase.h>
#include <shellapi.h>
#include <versionhelpers.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace tolvanex {

static_assert(MbOk == MB_OK);
static_assert(MbIconExclamation == (MB_OK | MB_ICONEXCLAMATION));

namespace {

constexpr wchar_t OwnerWindowClass[] = L"TolvanexClipboardOwner";

std::wstring NulTerminated(std::wstring_view text) {
    return std::wstring(text);
}

// Copies bytes into a movable global block of at least that size, as SetClipboardData wants
// it; the rest of the block is zero.
UniqueGlobal GlobalCopy(const void* data, std::size_t bytes, std::size_t blockBytes) {
    UniqueGlobal block(::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockBytes));
    void* target = block ? ::GlobalLock(block.get()) : nullptr;
    if (target == nullptr) {
        return UniqueGlobal();
    }
    std::memcpy(target, data, bytes);
    ::GlobalUnlock(block.get());
    return block;
}

// Text with its terminating zero.
template <typename Char> UniqueGlobal GlobalText(const Char* text, std::size_t count) {
    return GlobalCopy(text, count * sizeof(Char), (count + 1) * sizeof(Char));
}

// What starting through the shell needs. Shell32 and ole32 are loaded for this alone: most runs
// never need them, and every DLL loaded at start is time on each key press and one more DLL to
// plant. Once loaded they stay until the program ends: the shell may leave threads of its own
// running in them after ShellExecuteExW has returned.
struct ShellFunctions {
    BOOL(WINAPI* shellExecuteEx)(SHELLEXECUTEINFOW*) = nullptr;
    HRESULT(WINAPI* coInitializeEx)(void*, DWORD) = nullptr;
    void(WINAPI* coUninitialize)() = nullptr;
};

const ShellFunctions& Shell() {
    static const ShellFunctions functions = [] {
        const HMODULE shell = LoadSystemLibrary(L"shell32.dll");
        const HMODULE com = LoadSystemLibrary(L"ole32.dll");
        ShellFunctions found;
        found.shellExecuteEx = Lookup<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>(shell, "ShellExecuteExW");
        found.coInitializeEx = Lookup<HRESULT(WINAPI*)(void*, DWORD)>(com, "CoInitializeEx");
        found.coUninitialize = Lookup<void(WINAPI*)()>(com, "CoUninitialize");
        return found;
    }();
    return functions;
}

// Starts a program through the shell, which asks for consent when the program wants elevation.
// The process handle, or null when it could not be started.
HANDLE StartThroughShell(const std::wstring& file, const std::wstring& parameters,
                         const wchar_t* folder) {
    const ShellFunctions& shell = Shell();
    if (shell.shellExecuteEx == nullptr) {
        return nullptr;
    }
    // Shell extensions that may take part want COM in a single-threaded apartment.
    const bool comReady =
        shell.coInitializeEx != nullptr && shell.coUninitialize != nullptr &&
        SUCCEEDED(shell.coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpFile = file.c_str();
    execute.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    execute.lpDirectory = folder;
    execute.nShow = SW_SHOWNORMAL;
    const BOOL launched = shell.shellExecuteEx(&execute);
    if (comReady) {
        shell.coUninitialize();
    }
    return launched ? execute.hProcess : nullptr;
}

// A string Windows writes into a buffer, from the functions that answer a buffer too small with
// the size needed, terminator included (SearchPathW, GetShortPathNameW, GetCurrentDirectoryW);
// empty optional when the call fails.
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

// Where Windows' search finds a bare program name: beside this program first, then in the
// current and system folders and along the PATH, where CreateProcessW found it too. The shell
// would not look beside this program, so it is given the path found, or the bare name when
// none is.
std::wstring FoundProgram(const std::wstring& name) {
    return StringFromWindows([&name](wchar_t* path, DWORD size) {
               return ::SearchPathW(nullptr, name.c_str(), nullptr, size, path, nullptr);
           })
        .value_or(name);
}

std::wstring ShortForm(const std::wstring& folder) {
    const auto shortened = StringFromWindows([&folder](wchar_t* path, DWORD size) {
        return ::GetShortPathNameW(ExtendedLengthPath(folder).c_str(), path, size);
    });
    // Asked in the long form, answered in it; a current folder takes the plain one.
    return shortened ? PlainPath(*shortened) : std::wstring();
}

// Whether two names of files are the same, letter case ignored as the file system ignores it.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path of the file a handle is open on, in the long form ("\\?\C:\...",
// "\\?\UNC\server\..."), with every junction and symbolic link on the way resolved.
std::optional<std::wstring> FinalPathOf(HANDLE file) {
    return StringFromWindows([file](wchar_t* path, DWORD size) {
        return ::GetFinalPathNameByHandleW(file, path, size,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

bool HandOver(UINT format, UniqueGlobal block) {
    if (!block || ::SetClipboardData(format, block.get()) == nullptr) {
        return false;
    }
    block.release(); // the clipboard owns it now
    return true;
}

} // namespace

std::optional<std::wstring> RunningProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return std::nullopt;
        }
        // A full buffer means the path was cut: grow and ask again (long paths exceed MAX_PATH).
        if (length < size) {
            path.resize(length);
            return path;
        }
        if (size >= 32768 * 2) {
            return std::nullopt;
        }
        path.resize(static_cast<std::size_t>(size) * 2);
    }
}

std::wstring CurrentFolder() {
    return StringFromWindows(
               [](wchar_t* folder, DWORD size) { return ::GetCurrentDirectoryW(size, folder); })
        .value_or(std::wstring());
}

namespace {

// Looked up rather than imported: Windows 7 has it only with an update, and a program that
// imports a missing function does not start at all.
BOOL(WINAPI* SetDefaultDllDirectoriesOfThisWindows())(DWORD) {
    return Lookup<BOOL(WINAPI*)(DWORD)>(::GetModuleHandleW(L"kernel32.dll"),
                                        "SetDefaultDllDirectories");
}

} // namespace

DllSearch DllSearchOfThisWindows() {
    return SetDefaultDllDirectoriesOfThisWindows() != nullptr ? DllSearch::System32Only
                                                              : DllSearch::Legacy;
}

void RestrictDllSearchToSystem32(DllSearch search) {
    const auto setDefault = SetDefaultDllDirectoriesOfThisWindows();
    if (search == DllSearch::System32Only && setDefault != nullptr) {
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        ::SetDllDirectoryW(L""); // at least not the current folder
    }
}

// LOAD_LIBRARY_SEARCH_SYSTEM32 would say "System32" without the full path, but Windows 7 without
// its loader update rejects that flag as invalid. There the search for the DLLs this one loads
// in turn would begin in this program's own folder (Downloads, for Setup);
// LOAD_WITH_ALTERED_SEARCH_PATH begins it in System32, where the DLL itself lies. Elsewhere the
// restriction already keeps that search to System32.
HMODULE LoadSystemLibrary(const wchar_t* name, DllSearch search) {
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = ::GetSystemDirectoryW(path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    path.resize(length);
    path += L'\\';
    path += name;
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            search == DllSearch::Legacy ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
}

Win32Platform::Win32Platform() = default;
Win32Platform::~Win32Platform() = default;

std::optional<std::wstring> Win32Platform::ModuleFileName() {
    return RunningProgramFile();
}

std::optional<std::wstring> Win32Platform::NativeImageName() {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(::GetCurrentProcess(), PROCESS_NAME_NATIVE, path.data(),
                                      &size)) {
        return std::nullopt;
    }
    path.resize(size);
    return path;
}

bool Win32Platform::Reachable(const std::wstring& path) {
    DWORD error = 0;
    return QueryAttributes(ExtendedLengthPath(path).c_str(), error) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::wstring> Win32Platform::NativeNameOf(const wchar_t* path) {
    // Opened only to be named: no access to the data, every kind of sharing.
    const UniqueFile file(::CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    // As opened rather than normalized: the system names the running program's file by the
    // path it was started by, short names and all.
    return StringFromWindows([&file](wchar_t* name, DWORD size) {
        return ::GetFinalPathNameByHandleW(file.get(), name, size,
                                           FILE_NAME_OPENED | VOLUME_NAME_NT);
    });
}

std::optional<std::wstring> Win32Platform::DeviceOfDrive(wchar_t letter) {
    const wchar_t drive[] = {letter, L':', L'\0'};
    wchar_t device[MAX_PATH] = {};
    // The first of the names the letter stands for is the one in use.
    if (::QueryDosDeviceW(drive, device, MAX_PATH) == 0) {
        return std::nullopt;
    }
    return std::wstring(device);
}

bool Win32Platform::IsFileNamed(const std::wstring& path, const std::wstring& nativeName) {
    const auto name = NativeNameOf(ExtendedLengthPath(path).c_str());
    if (!name) {
        return false;
    }
    // A file on a share is named by the redirector's device through a mapped drive, by MUP's
    // otherwise: the share itself is what tells.
    const std::wstring share = ShareFormOf(*name), nativeShare = ShareFormOf(nativeName);
    return SameName(share.empty() ? *name : share, nativeShare.empty() ? nativeName : nativeShare);
}

std::optional<std::wstring> Win32Platform::OwnFile(const std::wstring& programFile) {
    const auto native = NativeImageName();
    if (!native) {
        return programFile; // nothing to tell it by
    }
    const bool reached = Reachable(programFile);
    if (reached && IsFileNamed(programFile, *native)) {
        return programFile;
    }
    // Setup runs elevated, and an elevated process does not see the drive letters of the user's
    // own logon session, mapped ones (KB 937624) and SUBST ones alike: started as
    // Z:\kit\Setup.exe it finds nothing under Z:, or, where the letter means something in the
    // global namespace ("Defining an MS-DOS Device Name"), another volume's file. The share or
    // the volume the system knows the file by can be reached from any session.
    std::map<wchar_t, std::wstring> devices;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (const auto device = DeviceOfDrive(letter)) {
            devices.emplace(letter, *device);
        }
    }
    for (const std::wstring& form : {ShareFormOf(*native), DriveFormOf(*native, devices)}) {
        if (!form.empty() && IsFileNamed(form, *native)) {
            return form;
        }
    }
    // Nothing reaches it: as it was started, so that the messages name the folder the user
    // knows. But a file that is not Setup's own is no folder of Setup's.
    if (reached) {
        return std::nullopt;
    }
    return programFile;
}

std::optional<std::wstring> Win32Platform::ProgramDirectory() {
    const auto path = ModuleFileName();
    const auto own = path ? OwnFile(*path) : std::nullopt;
    if (!own) {
        return std::nullopt;
    }
    return DirectoryOf(*own);
}

std::wstring Win32Platform::CommandLineTail() {
    return CommandLineTailOf(::GetCommandLineW());
}

void Win32Platform::Terminate(unsigned exitCode) {
    ::ExitProcess(exitCode);
}

void Win32Platform::ShowMessage(std::wstring_view text, std::wstring_view title, unsigned flags) {
    ::MessageBoxW(nullptr, NulTerminated(text).c_str(), NulTerminated(title).c_str(), flags);
}

void Win32Platform::DispatchEvents() {
    DispatchPendingMessages();
}

void Win32Platform::WaitForEvents(std::uint32_t milliseconds) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

DWORD Win32Platform::LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                                   const wchar_t* currentDirectory, DWORD creationFlags,
                                   PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    if (!::CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, creationFlags,
                          nullptr, currentDirectory, &startup, &info)) {
        return ::GetLastError();
    }
    return 0;
}

bool Win32Platform::AssignToJob(HANDLE job, HANDLE process) {
    return ::AssignProcessToJobObject(job, process) != FALSE;
}

bool Win32Platform::JobsNest() {
    return ::IsWindows8OrGreater();
}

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

Platform::FileStart Win32Platform::Start(const wchar_t* application, std::wstring commandLine,
                                         const std::wstring& shellFile,
                                         const std::wstring& parameters, bool watchTree) {
    // With long paths enabled the current folder may lie past MAX_PATH, where CreateProcessW
    // fails unless given one that fits: its short form, or else the nearest folder above it.
    const auto folder = FolderToStartIn(CurrentFolder(), ShortForm);
    const wchar_t* startIn = folder ? folder->c_str() : nullptr;
    // A program watched with its tree joins the job before it runs a single instruction, so that
    // no process it starts is missed: it is started suspended, put in the job, then let run. Jobs
    // nest only from Windows 8 on ("AssignProcessToJobObject function"): on Windows 7 a program in
    // Setup's job could put no child of its own in a job of its own, and might fail for that, and
    // a Setup started in a job (through RunAs, the Task Scheduler or Remote Desktop's "start a
    // program") could put its child in none; there only the program's own process is waited for.
    TreeWatch tree = watchTree && JobsNest() ? NewTreeWatch() : TreeWatch();
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    DWORD error = LaunchProcess(application, line, startIn, tree.job ? CREATE_SUSPENDED : 0, info);
    if (error == 0 && tree.job) {
        const bool joined = AssignToJob(tree.job.get(), info.hProcess);
        if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
            // A program started here is never left suspended: this one is ended, and started
            // again outside the job.
            const UniqueProcess suspended(info.hProcess);
            const UniqueThread suspendedThread(info.hThread);
            ::TerminateProcess(suspended.get(), ERROR_CANCELLED);
            tree = TreeWatch();
            info = PROCESS_INFORMATION{};
            line = commandLine;
            error = LaunchProcess(application, line, startIn, 0, info);
        } else if (!joined) {
            // Refused all the same: only the program's own process is waited for.
            tree = TreeWatch();
        }
    }
    if (error == 0) {
        const UniqueThread thread(info.hThread);
        lastStarted_.reset(info.hProcess);
        const bool watched = static_cast<bool>(tree.job);
        if (watched) {
            tree.root = info.dwProcessId;
            tree_ = std::move(tree);
        }
        return FileStart{FileStart::Started, info.dwProcessId, watched};
    }
    if (error != ErrorElevationRequired) {
        return FileStart{};
    }
    // Set to run as administrator, or its manifest asks for it: the shell shows the consent
    // prompt. It does not look beside this program for a bare name, as CreateProcessW did, so
    // it is given the path found. The shell starts the program running: its tree cannot be
    // watched from its first instruction, and only its own process is waited for.
    const std::wstring file = application != nullptr ? shellFile : FoundProgram(shellFile);
    UniqueProcess process(StartThroughShell(file, parameters, startIn));
    const DWORD id = process ? ::GetProcessId(process.get()) : 0;
    if (id == 0) {
        return FileStart{};
    }
    lastStarted_ = std::move(process);
    return FileStart{FileStart::Started, id, false};
}

std::optional<ProcessId> Win32Platform::StartProgram(std::wstring_view name,
                                                     std::wstring_view arguments) {
    const std::wstring program(name);
    const std::wstring parameters(arguments);
    const auto started = Start(nullptr, program + L" " + parameters, program, parameters, false);
    return started.outcome == FileStart::Started ? std::optional<ProcessId>(started.id)
                                                 : std::nullopt;
}

Platform::FileStart Win32Platform::StartProgramFile(std::wstring_view path,
                                                    const std::optional<Sha256>& pinned) {
    return StartFile(path, pinned, false);
}

Platform::FileStart Win32Platform::StartProgramTree(std::wstring_view path,
                                                    const std::optional<Sha256>& pinned) {
    return StartFile(path, pinned, true);
}

DWORD Win32Platform::OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                                  UniqueFile& file) {
    const HANDLE opened =
        ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    const DWORD error = opened == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    file.reset(opened);
    return error;
}

std::optional<Win32Platform::HeldFile> Win32Platform::HoldAsPinned(std::wstring_view path,
                                                                   const Sha256& pinned) {
    HeldFile held;
    // Shared with readers alone: while the handle is open no one can write, rename or delete
    // the file, and CreateProcessW, which asks only to execute it, still opens it.
    if (OpenExisting(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                     FILE_FLAG_SEQUENTIAL_SCAN, held.file) != 0) {
        return std::nullopt;
    }
    // The path of the very file held, every junction and symbolic link on the way resolved: one
    // of them may be pointed elsewhere before the start, the folders of this path may not.
    const auto finalPath = FinalPathOf(held.file.get());
    if (!finalPath) {
        return std::nullopt;
    }
    held.path = PlainPath(*finalPath);
    // A folder held without delete sharing can be neither renamed nor deleted ("CreateFileW
    // function": FILE_SHARE_DELETE), so no other folder can take its place; but a handle takes
    // part in sharing only with access to the data ("Algorithm to Check Sharing Access to an
    // Existing Stream or Directory", MS-FSA 2.1.5.1.2.2), so each is opened to be listed. None
    // of them can become a junction either: a reparse point is set only on an empty folder
    // ("FSCTL_SET_REPARSE_POINT control code").
    for (const std::wstring& folder : FoldersAbove(held.path)) {
        UniqueFile hold;
        if (OpenExisting(ExtendedLengthPath(folder).c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS,
                         hold) != 0) {
            return std::nullopt;
        }
        held.folders.push_back(std::move(hold));
    }
    // A folder renamed away and replaced before it was held holds the file no longer: the file
    // must still lie where its path said.
    if (FinalPathOf(held.file.get()) != finalPath) {
        return std::nullopt;
    }
    const auto content = Sha256OfFile(held.file.get());
    if (!content || *content != pinned) {
        return std::nullopt;
    }
    return held;
}

Platform::FileStart Win32Platform::StartFile(std::wstring_view path,
                                             const std::optional<Sha256>& pinned, bool watchTree) {
    // A pinned file is started by the path of the very file checked, held until it has started.
    std::optional<HeldFile> held;
    if (pinned) {
        held = HoldAsPinned(path, *pinned);
        if (!held) {
            return FileStart{FileStart::NotAsPinned};
        }
    }
    // The full path goes as the application name, and quoted in the command line: an unquoted
    // path with blanks would let Windows try "C:\Some.exe" for "C:\Some dir\Install.exe". The
    // application name is in the long form past MAX_PATH, where the plain one cannot name the
    // file at all; the command line, which the program only reads, keeps the plain form.
    const std::wstring plain = held ? held->path : std::wstring(path);
    const std::wstring application = ExtendedLengthPath(plain);
    return Start(application.c_str(), L"\"" + plain + L"\"", plain, std::wstring(), watchTree);
}

void Win32Platform::WaitForProcess(ProcessId id, std::uint32_t milliseconds) {
    // Only a process this program started is waited for, through the handle its start gave:
    // opening it again by identifier may be refused, say across integrity levels, and an
    // identifier of a process that has ended may already name another one.
    if (lastStarted_ && ::GetProcessId(lastStarted_.get()) == id) {
        ::WaitForSingleObject(lastStarted_.get(), milliseconds);
    }
}

void Win32Platform::WaitForProcessTree(ProcessId id, std::uint32_t milliseconds) {
    if (!tree_.job || tree_.root != id) {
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

bool Win32Platform::ForEachProcess(const ProcessVisitor& visit) {
    // Not Toolhelp's snapshot, which is this same list copied once more and which carries no
    // session; asking each process for its session would open it, which Windows refuses a
    // program of medium integrity on an elevated one.
    return ForEachSystemProcess(visit);
}

DWORD Win32Platform::QuerySessionId(DWORD processId, DWORD& session) {
    return ::ProcessIdToSessionId(processId, &session) ? 0 : ::GetLastError();
}

std::optional<SessionId> Win32Platform::OwnSession() {
    DWORD session = 0;
    if (QuerySessionId(::GetCurrentProcessId(), session) != 0) {
        return std::nullopt;
    }
    return session;
}

DWORD Win32Platform::QueryAttributes(const wchar_t* path, DWORD& error) {
    const DWORD attributes = ::GetFileAttributesW(path);
    error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : 0;
    return attributes;
}

std::optional<bool> Win32Platform::FileExists(std::wstring_view path) {
    // A kit unpacked a few folders deep has paths past MAX_PATH, which the plain form of the
    // path would make look missing.
    DWORD error = 0;
    const DWORD attributes = QueryAttributes(ExtendedLengthPath(path).c_str(), error);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        return std::nullopt;
    }
    return (attributes &
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool Win32Platform::ChangeDrive(wchar_t driveLetter) {
    // "X:" names the current directory of drive X, so this makes X the current drive; anything
    // but a letter (the backslash of a network path) fails, as it should.
    const bool isLetter = (driveLetter >= L'A' && driveLetter <= L'Z') ||
                          (driveLetter >= L'a' && driveLetter <= L'z');
    const wchar_t drive[] = {driveLetter, L':', L'\0'};
    return isLetter && ::SetCurrentDirectoryW(drive) != FALSE;
}

bool Win32Platform::ChangeDirectory(std::wstring_view path) {
    return ::SetCurrentDirectoryW(NulTerminated(path).c_str()) != FALSE;
}

bool Win32Platform::OpenClipboard() {
    if (!clipboardOwner_) {
        clipboardOwner_ = CreateMessageOnlyWindow(OwnerWindowClass);
    }
    return ::OpenClipboard(clipboardOwner_.get()) != FALSE;
}

bool Win32Platform::EmptyClipboard() {
    return ::EmptyClipboard() != FALSE;
}

bool Win32Platform::SetClipboardText(std::wstring_view text) {
    if (!HandOver(CF_UNICODETEXT, GlobalText(text.data(), text.size()))) {
        return false;
    }
    SetAnsiText(text);
    // Each key press would otherwise land in the clipboard history (Win+V) and, with syncing
    // on, on the user's other devices, pushing out what the user really copied. A value of 0
    // in these formats keeps it out of both; the text itself is unchanged for Tolvanex.
    const DWORD no = 0;
    for (const wchar_t* name : {L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"}) {
        const UINT format = ::RegisterClipboardFormatW(name);
        if (format != 0) {
            HandOver(format, GlobalCopy(&no, sizeof no, sizeof no));
        }
    }
    return true;
}

std::optional<std::string> Win32Platform::AnsiText(std::wstring_view text) {
    if (text.empty()) {
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    if (bytes <= 0 || ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, ansi.data(), bytes,
                                            nullptr, nullptr) != bytes) {
        return std::nullopt;
    }
    return ansi;
}

void Win32Platform::SetAnsiText(std::wstring_view text) {
    // The 8-bit text comes from the ANSI code page, not from the keyboard's input language,
    // which is what Windows would use to make it up from the Unicode text. Should the
    // conversion fail, none is put: only then does Windows make it up for whoever asks.
    if (const auto ansi = AnsiText(text)) {
        HandOver(CF_TEXT, GlobalText(ansi->data(), ansi->size()));
    }
}

void Win32Platform::CloseClipboard() {
    ::CloseClipboard();
}

double Win32Platform::SecondsSinceMidnight() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return SecondsOfDay(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

std::uint64_t Win32Platform::TickCount() {
    return ::GetTickCount64();
}

void Win32Platform::Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

} // namespace tolvanex
