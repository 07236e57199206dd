// Starting programs: by CreateProcessW, or through the shell for one that asks for elevation; a
// pinned file held from its check to its start; a program's tree put in a job before it runs.
#include "Win32Platform.h"

#include "DllFunction.h"
#include "DllSearch.h"
#include "FileHash.h"
#include "FileNames.h"
#include "PathText.h"
#include "WindowsText.h"

#include <objbase.h>
#include <shellapi.h>

#include <utility>

namespace tolvanex {

namespace {

// What starting through the shell needs. Shell32 and ole32 are loaded for this alone: most runs
// never need them, and every DLL loaded at start is time on each key press and one more DLL to
// plant. Once loaded they stay until the program ends: the shell may leave threads of its own
// running in them after ShellExecuteExW has returned.
struct ShellStartFunctions {
    BOOL(WINAPI* shellExecuteEx)(SHELLEXECUTEINFOW*) = nullptr;
    HRESULT(WINAPI* coInitializeEx)(void*, DWORD) = nullptr;
    void(WINAPI* coUninitialize)() = nullptr;
};

const ShellStartFunctions& LoadedShellStartFunctions() {
    static const ShellStartFunctions functions = [] {
        const HMODULE shell = LoadSystemLibrary(L"shell32.dll");
        const HMODULE com = LoadSystemLibrary(L"ole32.dll");
        ShellStartFunctions found;
        found.shellExecuteEx =
            FunctionInDll<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>(shell, "ShellExecuteExW");
        found.coInitializeEx = FunctionInDll<HRESULT(WINAPI*)(void*, DWORD)>(com, "CoInitializeEx");
        found.coUninitialize = FunctionInDll<void(WINAPI*)()>(com, "CoUninitialize");
        return found;
    }();
    return functions;
}

// Starts a program through the shell, which asks for consent when the program wants elevation.
// The process handle, or null when it could not be started.
HANDLE StartThroughShell(const std::wstring& file, const std::wstring& parameters,
                         const wchar_t* folder) {
    const ShellStartFunctions& shell = LoadedShellStartFunctions();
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

} // namespace

Platform::FileStart Win32Platform::Start(const Launch& launch) {
    // A file goes by its full path as the application name, and quoted in the command line: an
    // unquoted path with blanks would let Windows try "C:\Some.exe" for "C:\Some dir\Install.exe".
    // The application name is in the long form past MAX_PATH, where the plain one cannot name the
    // file at all; the command line, which the program only reads, keeps the plain form. A bare
    // name goes in the command line alone, for Windows' program search.
    const std::wstring application = launch.byPath ? ExtendedLengthPath(launch.program) : L"";
    const std::wstring commandLine =
        launch.byPath ? L"\"" + launch.program + L"\"" : launch.program + L" " + launch.arguments;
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
    TreeWatch tree = launch.watchTree && calls_.JobsNest() ? NewTreeWatch() : TreeWatch();
    const auto create = [&](DWORD flags, PROCESS_INFORMATION& info) {
        // Its own copy each time: CreateProcessW may write into the command line.
        std::wstring line = commandLine;
        return calls_.LaunchProcess(launch.byPath ? application.c_str() : nullptr, line, startIn,
                                    flags, info);
    };
    PROCESS_INFORMATION info{};
    DWORD error = create(tree.job ? CREATE_SUSPENDED : 0, info);
    if (error == 0 && tree.job) {
        const bool joined = calls_.AssignToJob(tree.job.get(), info.hProcess);
        if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
            // A program started here is never left suspended: this one is ended, and started
            // again outside the job.
            const UniqueProcess suspended(info.hProcess);
            const UniqueThread suspendedThread(info.hThread);
            ::TerminateProcess(suspended.get(), ERROR_CANCELLED);
            tree = TreeWatch();
            info = PROCESS_INFORMATION{};
            error = create(0, info);
        } else if (!joined) {
            // Refused all the same: only the program's own process is waited for.
            tree = TreeWatch();
        }
    }
    if (error == 0) {
        const UniqueThread thread(info.hThread);
        lastStarted_.reset(info.hProcess);
        if (tree.job) {
            tree.root = info.dwProcessId;
            tree_ = std::move(tree);
        }
        return FileStart{FileStart::Started, info.dwProcessId};
    }
    if (error != ErrorElevationRequired) {
        return FileStart{};
    }
    // Set to run as administrator, or its manifest asks for it: the shell shows the consent
    // prompt. It does not look beside this program for a bare name, as CreateProcessW did, so
    // it is given the path found. The shell starts the program running: its tree cannot be
    // watched from its first instruction, and only its own process is waited for.
    const std::wstring file = launch.byPath ? launch.program : FoundProgram(launch.program);
    UniqueProcess process(StartThroughShell(file, launch.arguments, startIn));
    const DWORD id = process ? ::GetProcessId(process.get()) : 0;
    if (id == 0) {
        return FileStart{};
    }
    lastStarted_ = std::move(process);
    return FileStart{FileStart::Started, id};
}

std::optional<ProcessId> Win32Platform::StartProgram(std::wstring_view name,
                                                     std::wstring_view arguments) {
    const auto started = Start(Launch{std::wstring(name), false, std::wstring(arguments), false});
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

std::optional<Win32Platform::HeldFile> Win32Platform::HoldAsPinned(std::wstring_view path,
                                                                   const Sha256& pinned) {
    HeldFile held;
    // Shared with readers alone: while the handle is open no one can write, rename or delete
    // the file, and CreateProcessW, which asks only to execute it, still opens it.
    if (calls_.OpenExisting(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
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
        if (calls_.OpenExisting(ExtendedLengthPath(folder).c_str(), FILE_LIST_DIRECTORY,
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

void Win32Platform::HoldProgramFile(std::wstring_view path, const Sha256& pinned) {
    heldAhead_ = HoldAsPinned(path, pinned);
    heldAheadPath_ = path;
}

Platform::FileStart Win32Platform::StartFile(std::wstring_view path,
                                             const std::optional<Sha256>& pinned, bool watchTree) {
    // A pinned file is started by the path of the very file checked, held until it has started.
    std::optional<HeldFile> held;
    if (pinned) {
        if (heldAhead_ && heldAheadPath_ == path) {
            held = std::exchange(heldAhead_, std::nullopt);
        } else {
            held = HoldAsPinned(path, *pinned);
        }
        if (!held) {
            return FileStart{FileStart::NotAsPinned};
        }
    }
    return Start(Launch{held ? held->path : std::wstring(path), true, L"", watchTree});
}

} // namespace tolvanex
