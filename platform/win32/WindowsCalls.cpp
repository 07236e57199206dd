/*
 * Answers each WindowsCalls seam with one real Windows call. Failure comes back as the call's own
 * error code (0 for success), a status, or an empty optional, so Win32Platform reads Windows'
 * answers and a test's played ones alike.
 */
#include "WindowsCalls.h"

#include "FileNames.h"
#include "SystemProcesses.h"
#include "WindowsText.h"

#include <versionhelpers.h>

namespace tolvanex {

DWORD SystemCalls::LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                                 const wchar_t* currentDirectory, DWORD creationFlags,
                                 PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without STARTF_USESHOWWINDOW, wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    // The command line is passed as a writable buffer, since CreateProcessW may change it in
    // place. No handles are inherited, and a null environment gives the child this process's own.
    if (!::CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, creationFlags,
                          nullptr, currentDirectory, &startup, &info)) {
        // Read at once, before any later call can overwrite the last error.
        return ::GetLastError();
    }
    return 0;
}

bool SystemCalls::AssignToJob(HANDLE job, HANDLE process) {
    return ::AssignProcessToJobObject(job, process) != FALSE;
}

bool SystemCalls::JobsNest() {
    return ::IsWindows8OrGreater();
}

DWORD SystemCalls::QuerySessionId(DWORD processId, DWORD& session) {
    return ::ProcessIdToSessionId(processId, &session) ? 0 : ::GetLastError();
}

long SystemCalls::QueryProcessList(void* buffer, unsigned long bytes, unsigned long* needed) {
    return QuerySystemProcessList(buffer, bytes, needed);
}

DWORD SystemCalls::QueryAttributes(const wchar_t* path, DWORD& error) {
    const DWORD attributes = ::GetFileAttributesW(path);
    // Only INVALID_FILE_ATTRIBUTES signals failure; for any other answer the error is 0.
    error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : 0;
    return attributes;
}

DWORD SystemCalls::OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                                UniqueFile& file) {
    const HANDLE opened =
        ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    // The error is read before reset, whose CloseHandle of a previous handle could replace the
    // last error. On failure, file is left holding INVALID_HANDLE_VALUE, which UniqueFile treats
    // as absent.
    const DWORD error = opened == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    file.reset(opened);
    return error;
}

std::optional<std::wstring> SystemCalls::ModuleFileName() {
    return RunningProgramFile();
}

std::optional<std::wstring> SystemCalls::NativeImageName() {
    return ImageNameOf(::GetCurrentProcess(), PROCESS_NAME_NATIVE);
}

std::optional<std::wstring> SystemCalls::NativeNameOf(const wchar_t* path) {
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
        // A too-small buffer makes this return the size needed, terminator included, and
        // StringFromWindows asks again with that size.
        return ::GetFinalPathNameByHandleW(file.get(), name, size,
                                           FILE_NAME_OPENED | VOLUME_NAME_NT);
    });
}

std::optional<std::wstring> SystemCalls::DeviceOfDrive(wchar_t letter) {
    const wchar_t drive[] = {letter, L':', L'\0'};
    wchar_t device[MAX_PATH] = {};
    // The first of the names the letter stands for is the one in use.
    if (::QueryDosDeviceW(drive, device, MAX_PATH) == 0) {
        return std::nullopt;
    }
    // The buffer holds null-terminated names one after another, so building from the pointer keeps
    // only the first.
    return std::wstring(device);
}

std::optional<std::string> SystemCalls::AnsiText(std::wstring_view text) {
    if (text.empty()) {
        // Answered here, since WideCharToMultiByte fails on a length of 0.
        return std::string();
    }
    const int length = static_cast<int>(text.size());
    // Sized with an explicit length and no output buffer, so no terminator is counted and the
    // string holds exactly the converted bytes.
    const int bytes =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    // A size of 0 or less means the sizing failed. The second pass must then write exactly that
    // many bytes.
    if (bytes <= 0 || ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, ansi.data(), bytes,
                                            nullptr, nullptr) != bytes) {
        return std::nullopt;
    }
    return ansi;
}

} // namespace tolvanex
