#include "WinKit.h"

#include "FileNames.h"
#include "Messages.h"
#include "PathText.h"
#include "SystemProcesses.h"
#include "WindowsText.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvanex::e2e {

namespace {

void MakeFolders(const std::wstring& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

// Not std::filesystem::remove_all: as MinGW-w64's libstdc++ builds it, on the C runtime's file
// functions, it gives up on a tree past MAX_PATH, such as a test's folder made that deep on
// purpose (seen under Wine 8: "No such file or directory", in the plain form and the long one).
// A junction or symbolic link in the tree is removed as itself, never followed: what it leads to
// lies outside the test's folder.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const UniqueFind search(::FindFirstFileW(ExtendedLengthPath(folder + L"\\*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = ExtendedLengthPath(folder + L"\\" + name);
            const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (!isLink) {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            }
            if (isFolder && !isLink) {
                RemoveTree(folder + L"\\" + name);
            } else if (isFolder) {
                ::RemoveDirectoryW(path.c_str());
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search.get(), &found));
    }
    ::RemoveDirectoryW(ExtendedLengthPath(folder).c_str());
}

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

struct BoxSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<BoxSearch*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ClassOf(window) == L"#32770" && ::IsWindowVisible(window)) {
        search->found.push_back(window);
    }
    return TRUE;
}

struct BoxContent {
    Box box;
    HWND ok = nullptr;
};

BOOL CALLBACK ReadControl(HWND control, LPARAM context) {
    auto* content = reinterpret_cast<BoxContent*>(context);
    if (!::IsWindowVisible(control)) {
        return TRUE;
    }
    const std::wstring kind = ClassOf(control);
    if (kind == L"Static") {
        DWORD_PTR icon = 0;
        ::SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        if (icon != 0) {
            content->box.hasIcon = true;
        } else if (::GetWindowTextLengthW(control) > 0) {
            content->box.text = WindowText(control);
        }
    } else if (kind == L"Button") {
        content->box.buttons.push_back(WindowText(control));
        if (::GetDlgCtrlID(control) == IDOK || content->ok == nullptr) {
            content->ok = control;
        }
    }
    return TRUE;
}

std::uint64_t g_tempCounter = 0;

} // namespace

// The programs of a test share the prefix's clipboard, process list and temporary folder with
// every other program in it, and each test begins by ending what it finds running there: two
// test programs at once in one prefix (two CTest runs, a demonstration beside a run) end each
// other's programs mid-start. A mutex of the prefix's own, held from this program's first
// folder to its end, lets them take turns: a program gives it up by ending, which leaves it
// abandoned, and an abandoned mutex is taken like a free one.
void TakeTurnInPrefix() {
    static const bool taken = [] {
        const HANDLE turn = ::CreateMutexW(nullptr, FALSE, L"TolvanexEndToEndTurn");
        if (turn == nullptr) {
            throw std::runtime_error("cannot make the prefix's test mutex: error " +
                                     std::to_string(::GetLastError()));
        }
        const ULONGLONG asked = ::GetTickCount64();
        const DWORD waited = ::WaitForSingleObject(turn, 90000);
        if (waited == WAIT_TIMEOUT) {
            throw std::runtime_error("another test program has held this Wine prefix for 90 s");
        }
        if (waited == WAIT_FAILED) {
            throw std::runtime_error("cannot wait for the prefix's test mutex: error " +
                                     std::to_string(::GetLastError()));
        }
        const ULONGLONG ms = ::GetTickCount64() - asked;
        if (ms >= 100) {
            std::fprintf(stderr, "kit: waited %s ms for another test program in this Wine prefix\n",
                         std::to_string(ms).c_str());
        }
        return true; // held until this program ends
    }();
    (void)taken;
}

std::wstring BinDir() {
    return DirectoryOf(RunningProgramFile().value_or(std::wstring()));
}

std::wstring UnderTestDir() {
    return StringFromWindows([](wchar_t* folder, DWORD size) {
               return ::GetEnvironmentVariableW(L"TOLVANEX_UNDER_TEST", folder, size);
           })
        .value_or(BinDir());
}

WORD ProgramMachine(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    IMAGE_FILE_HEADER file{};
    DWORD signature = 0;
    if (!in.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !in.seekg(dos.e_lfanew) ||
        !in.read(reinterpret_cast<char*>(&signature), sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE || !in.read(reinterpret_cast<char*>(&file), sizeof file)) {
        return 0;
    }
    return file.Machine;
}

std::wstring TempRoot() {
    std::wstring root = StringFromWindows([](wchar_t* temp, DWORD size) {
                            return ::GetTempPathW(size, temp);
                        }).value_or(std::wstring());
    if (!root.empty() && root.back() == L'\\') {
        root.pop_back();
    }
    return root + L"\\tolvanex-e2e";
}

TempDir::TempDir(const std::wstring& leaf) {
    TakeTurnInPrefix();
    path_ = TempRoot() + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++g_tempCounter);
    if (!leaf.empty()) {
        path_ += L"\\" + leaf;
    }
    MakeFolders(path_);
}

TempDir::~TempDir() {
    EndProgramsUnder(path_);
    const std::wstring top = path_.substr(0, path_.find(L'\\', TempRoot().size() + 1));
    RemoveTree(top);
    if (::GetFileAttributesW(top.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "kit: could not remove %s\n", Utf8(top).c_str());
    }
}

std::wstring TempDir::Make(const std::wstring& relative) const {
    const std::wstring path = path_ + L"\\" + relative;
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    return path;
}

void CopyProgram(const std::wstring& program, const std::wstring& to) {
    MakeFolders(to.substr(0, to.rfind(L'\\')));
    bool underTest = program.rfind(PinnedKit, 0) == 0;
    for (const wchar_t* shipped : ProgramsUnderTest) {
        underTest = underTest || program == shipped;
    }
    const std::wstring from = (underTest ? UnderTestDir() : BinDir()) + L"\\" + program;
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + Utf8(from) + " to " + Utf8(to));
    }
}

void WriteText(const std::wstring& path, const std::string& text) {
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    std::ofstream(path.c_str(), std::ios::binary) << text;
}

double EpochMs(const FILETIME& time) {
    // FILETIME counts 100-nanosecond ticks from 1601.
    constexpr double Ms1601To1970 = 11644473600000.0;
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 10000.0 - Ms1601To1970;
}

std::uint64_t EpochMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::uint64_t>(EpochMs(now));
}

namespace {

// Waits up to the time for the process, handling messages meanwhile; true once it has ended.
bool WaitAwhile(HANDLE process, DWORD milliseconds) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            return true;
        }
        DispatchPendingMessages();
        if (woke != WAIT_OBJECT_0 + 1) {
            return false;
        }
    }
}

} // namespace

bool WaitForExit(const UniqueProcess& process, DWORD timeoutMs) {
    return WaitAwhile(process.get(), timeoutMs);
}

namespace {

std::string DescribeRunningPrograms();

std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : L"";
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    return "error " + std::to_string(error) + (message.empty() ? "" : " (" + Utf8(message) + ")");
}

// What a failed start leaves to go on: the error, what was asked for, and what else ran then.
[[noreturn]] void ThrowStartFailure(const std::wstring& exe, const std::wstring& line,
                                    const std::wstring& folder, DWORD error, int tries) {
    std::string report =
        "cannot start " + Utf8(exe) + ": " + ErrorText(error) +
        (tries == 1 ? std::string() : ", " + std::to_string(tries) + " tries") +
        "\n  command line: " + Utf8(line) +
        "\n  folder: " + (folder.empty() ? "(the kit's own)" : Utf8(folder)) +
        "\n  file attributes: " + std::to_string(::GetFileAttributesW(exe.c_str())) +
        "\n  running then:" + DescribeRunningPrograms();
    throw StartFailure(report, error, tries);
}

// Starts a program by its full path, quoted in the command line, with its window shown as a
// double click would; a failed start throws with everything the kit knows about it. The program
// is started as it is, not in a job nor suspended: watching its starts from inside made Wine
// fail or stall them far more often (docs/testing.md tells what was seen).
//
// Wine now and then loses a new process while it starts: the child ends before it has run any
// of its own code, and CreateProcessW answers ERROR_INTERNAL_ERROR (Wine's NtCreateUserProcess
// gives STATUS_INTERNAL_ERROR when the start was aborted with no status of its own). The program
// never ran, so only that answer is tried again, twice at most, and every try is said on the
// standard error for scripts/soak to count.
struct Launched {
    UniqueProcess process;
    DWORD id = 0;
};

Launched Launch(const std::wstring& exe, const std::wstring& arguments,
                const std::wstring& folder) {
    const std::wstring asked = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    for (int attempt = 1;; ++attempt) {
        std::wstring line = asked;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
            const UniqueThread thread(info.hThread);
            return Launched{UniqueProcess(info.hProcess), info.dwProcessId};
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            ThrowStartFailure(exe, asked, folder, error, attempt);
        }
        // One write, so that the line is not cut by another process writing to the same file.
        const std::string retried = "kit: retried start of " + Utf8(exe) + " after " +
                                    ErrorText(error) +
                                    ": Wine lost the new process while it started\n";
        std::fputs(retried.c_str(), stderr);
    }
}

} // namespace

UniqueProcess StartProgram(const std::wstring& exe, const std::wstring& arguments,
                           const std::wstring& folder) {
    return Launch(exe, arguments, folder).process;
}

RunResult RunProgram(const std::wstring& exe, const std::wstring& arguments,
                     const std::wstring& folder, DWORD timeoutMs) {
    RunResult run;
    run.startMs = EpochMs();
    const Launched launched = Launch(exe, arguments, folder);
    const HANDLE process = launched.process.get();
    run.processId = launched.id;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!WaitAwhile(process, 10)) {
        if (::GetTickCount64() > deadline) {
            ::TerminateProcess(process, 999);
            ::WaitForSingleObject(process, 5000);
            break;
        }
        BoxSearch search{launched.id, {}};
        ::EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
        for (const HWND window : search.found) {
            BoxContent content;
            content.box.title = WindowText(window);
            content.box.shownMs = EpochMs();
            ::EnumChildWindows(window, ReadControl, reinterpret_cast<LPARAM>(&content));
            run.boxes.push_back(content.box);
            if (content.ok != nullptr) {
                DWORD_PTR ignored = 0;
                ::SendMessageTimeoutW(content.ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
            }
            // Until the box is gone it must not be read twice.
            for (int i = 0; i < 200 && ::IsWindow(window) && ::IsWindowVisible(window); ++i) {
                ::Sleep(5);
            }
        }
    }
    run.endMs = EpochMs();
    ::GetExitCodeProcess(process, &run.exitCode);
    return run;
}

namespace {

// The clipboard may be held by a program under test for a moment: try for a while.
bool OpenClipboardPatiently(HWND owner) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::OpenClipboard(owner)) {
            return true;
        }
        ::Sleep(10);
    }
    return false;
}

HWND OwnerWindow() {
    static const UniqueWindow window = CreateMessageOnlyWindow(L"TolvanexTestClipboard");
    return window.get();
}

UINT TestFormat() {
    static const UINT format = ::RegisterClipboardFormatW(L"TolvanexTestMarker");
    return format;
}

// The bytes of a clipboard format, as the clipboard holds them; empty when it has no such format.
std::optional<std::string> ClipboardBytes(UINT format) {
    const ClipboardHold hold(ClipboardHold::Throws);
    const HANDLE data = ::GetClipboardData(format);
    const auto* bytes = data ? static_cast<const char*>(::GlobalLock(data)) : nullptr;
    if (bytes == nullptr) {
        return std::nullopt;
    }
    std::string copy(bytes, ::GlobalSize(data));
    ::GlobalUnlock(data);
    return copy;
}

// Text of a clipboard format, up to its terminating zero.
template <typename Text> std::optional<Text> ReadClipboard(UINT format) {
    const auto bytes = ClipboardBytes(format);
    if (!bytes) {
        return std::nullopt;
    }
    Text text(bytes->size() / sizeof(typename Text::value_type), typename Text::value_type{});
    std::memcpy(text.data(), bytes->data(), text.size() * sizeof(typename Text::value_type));
    return text.substr(0, text.find(typename Text::value_type{}));
}

} // namespace

std::vector<UINT> ClipboardFormats() {
    const ClipboardHold hold(ClipboardHold::Throws);
    std::vector<UINT> formats;
    for (UINT format = ::EnumClipboardFormats(0); format != 0;
         format = ::EnumClipboardFormats(format)) {
        formats.push_back(format);
    }
    return formats;
}

std::optional<DWORD> ClipboardDword(const wchar_t* formatName) {
    const auto bytes = ClipboardBytes(::RegisterClipboardFormatW(formatName));
    if (!bytes || bytes->size() < sizeof(DWORD)) {
        return std::nullopt;
    }
    DWORD value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

bool ClipboardHasTestFormat() {
    return ::IsClipboardFormatAvailable(TestFormat()) != FALSE;
}

std::optional<std::wstring> ClipboardUnicode() {
    return ReadClipboard<std::wstring>(CF_UNICODETEXT);
}

std::optional<std::string> ClipboardAnsi() {
    return ReadClipboard<std::string>(CF_TEXT);
}

bool SetClipboard(const std::wstring& text) {
    const ClipboardHold hold;
    if (!hold.Held()) {
        return false;
    }
    ::EmptyClipboard();
    const auto put = [](UINT format, const void* data, std::size_t size) {
        UniqueGlobal block(::GlobalAlloc(GMEM_MOVEABLE, size));
        void* target = block ? ::GlobalLock(block.get()) : nullptr;
        if (target == nullptr) {
            return false;
        }
        std::memcpy(target, data, size);
        ::GlobalUnlock(block.get());
        if (::SetClipboardData(format, block.get()) == nullptr) {
            return false;
        }
        block.release(); // the clipboard's now
        return true;
    };
    const bool set = put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    const char marker = 0;
    return put(TestFormat(), &marker, 1) && set;
}

ClipboardHold::ClipboardHold(Failure failure) {
    held_ = OpenClipboardPatiently(OwnerWindow());
    if (!held_ && failure == Throws) {
        throw std::runtime_error("the clipboard stays held");
    }
}

ClipboardHold::~ClipboardHold() {
    Release();
}

void ClipboardHold::Release() {
    if (held_) {
        ::CloseClipboard();
        held_ = false;
    }
}

std::vector<std::wstring> ProcessNames() {
    std::vector<std::wstring> names;
    ForEachSystemProcess(
        [&](std::wstring_view name, ProcessId, SessionId) { names.emplace_back(name); });
    return names;
}

namespace {

// The identifiers of the running processes of that executable name.
std::vector<DWORD> ProcessesNamed(const std::wstring& name) {
    std::vector<DWORD> ids;
    ForEachSystemProcess([&](std::wstring_view exe, ProcessId id, SessionId) {
        if (SameFileName(std::wstring(exe), name)) {
            ids.push_back(id);
        }
    });
    return ids;
}

} // namespace

int CountProcessesNamed(const std::wstring& name) {
    return static_cast<int>(ProcessesNamed(name).size());
}

UniqueProcess OpenProcessNamed(const std::wstring& name, DWORD access) {
    for (const DWORD id : ProcessesNamed(name)) {
        if (UniqueProcess process(::OpenProcess(access, FALSE, id)); process) {
            return process;
        }
    }
    return UniqueProcess();
}

bool IsRunning(DWORD processId) {
    const UniqueProcess process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

namespace {

// Calls back with each process's handle and program file, as far as they can be had.
template <typename Visit> void ForEachProgram(Visit visit) {
    std::vector<DWORD> ids;
    ForEachSystemProcess([&](std::wstring_view, ProcessId id, SessionId) { ids.push_back(id); });
    for (const DWORD id : ids) {
        const UniqueProcess process(::OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        const auto image = process ? ImageNameOf(process.get(), 0) : std::nullopt;
        if (image && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
            visit(process.get(), *image);
        }
    }
}

// One line a process: its id and program file.
std::string DescribeRunningPrograms() {
    std::string text;
    ForEachProgram([&](HANDLE process, const std::wstring& image) {
        text += "\n    " + std::to_string(::GetProcessId(process)) + " " + Utf8(image);
    });
    return text;
}

} // namespace

std::vector<std::wstring> EndProgramsUnder(const std::wstring& folder) {
    const std::wstring prefix = folder + L"\\";
    std::vector<std::wstring> ended;
    ForEachProgram([&](HANDLE process, const std::wstring& image) {
        if (image.size() > prefix.size() && SameFileName(image.substr(0, prefix.size()), prefix)) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, 5000);
            ended.push_back(std::to_wstring(::GetProcessId(process)) + L" " + image);
        }
    });
    return ended;
}

void EndLeftovers() {
    for (const std::wstring& program : EndProgramsUnder(TempRoot())) {
        std::fprintf(stderr, "kit: ended a program an earlier test left running: %s\n",
                     Utf8(program).c_str());
    }
    // What an earlier test could not remove lies in the way of nothing, but is worth knowing;
    // this program's own folders are made before a test starts.
    const std::wstring own = std::to_wstring(::GetCurrentProcessId()) + L"-";
    std::error_code none;
    for (const auto& left : std::filesystem::directory_iterator(TempRoot(), none)) {
        if (left.path().filename().wstring().compare(0, own.size(), own) != 0) {
            std::fprintf(stderr, "kit: an earlier test left %s behind\n",
                         Utf8(left.path().wstring()).c_str());
        }
    }
}

int ProcessesOf(const std::wstring& programPath) {
    int count = 0;
    ForEachProgram([&](HANDLE, const std::wstring& image) {
        count += SameFileName(image, programPath) ? 1 : 0;
    });
    return count;
}

std::string WhyNoRecord(const std::wstring& program) {
    const std::string name = Utf8(program.substr(program.rfind(L'\\') + 1));
    const int running = ProcessesOf(program);
    const std::string state = running > 0 ? "a process of " + name +
                                                " runs, but its first line never came: a start "
                                                "Wine stalled"
                                          : "no process of " + name + " runs";
    return name + " left no record; " + state +
           ". Whether the program under test called "
           "CreateProcessW for it, and what came of the call, shows in a run with "
           "TOLVANEX_WINEDEBUG=+process: a line \"CreateProcessInternalW app ...\" for the call, "
           "\"started process pid ...\" when Wine made the process";
}

namespace {

// Reads the record again until it holds what is awaited or the time is up.
template <typename Done>
StandInRecord AwaitRecordWhere(const std::wstring& standInPath, DWORD timeoutMs, Done done) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    StandInRecord record = ReadRecord(standInPath);
    while (!done(record) && ::GetTickCount64() < deadline) {
        ::Sleep(10);
        record = ReadRecord(standInPath);
    }
    return record;
}

} // namespace

StandInRecord AwaitRecord(const std::wstring& standInPath, DWORD timeoutMs) {
    return AwaitRecordWhere(standInPath, timeoutMs,
                            [](const StandInRecord& record) { return record.starts > 0; });
}

StandInRecord AwaitEnd(const std::wstring& standInPath, DWORD timeoutMs) {
    return AwaitRecordWhere(standInPath, timeoutMs,
                            [](const StandInRecord& record) { return record.endMs.has_value(); });
}

StandInRecord ReadRecord(const std::wstring& standInPath) {
    StandInRecord record;
    std::ifstream in((standInPath + L".log").c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, ms;
        std::getline(fields, kind, '\t');
        std::getline(fields, ms, '\t');
        if (kind == "start") {
            ++record.starts;
            record.startMs = std::stoull(ms);
            std::string folder, show, commandLine;
            std::getline(fields, folder, '\t');
            std::getline(fields, show, '\t');
            std::getline(fields, commandLine);
            record.folder = FromUtf8(folder);
            record.show = std::stoi(show);
            record.commandLine = FromUtf8(commandLine);
        } else if (kind == "ready") {
            record.readyMs = std::stoull(ms);
        } else if (kind == "end") {
            record.endMs = std::stoull(ms);
        } else if (kind == "child") {
            std::string error;
            std::getline(fields, error);
            record.childError = static_cast<DWORD>(std::stoul(error));
        }
    }
    return record;
}

std::string Encode(const std::wstring& text, UINT codePage) {
    const int length = static_cast<int>(text.size());
    const int bytes =
        ::WideCharToMultiByte(codePage, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string Utf8(const std::wstring& text) {
    return Encode(text, CP_UTF8);
}

std::wstring FromUtf8(const std::string& text) {
    const int length = static_cast<int>(text.size());
    const int chars = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), length, out.data(), chars);
    return out;
}

} // namespace tolvanex::e2e
