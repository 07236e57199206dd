// The Windows calls Win32Platform makes through a seam: each is one call of Windows' own, whose
// answer a test plays where Wine answers otherwise than Windows documents, or which a test
// watches. The platform is given a WindowsCalls; a test gives it SystemCalls with the calls it
// plays overridden.
#pragma once

#include "UniqueHandle.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

class WindowsCalls {
  public:
    virtual ~WindowsCalls() = default;

    // CreateProcessW with the window shown normally, in the folder given (null: the current
    // one), with the creation flags given: 0, or the error it gave.
    virtual DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                                const wchar_t* currentDirectory, DWORD creationFlags,
                                PROCESS_INFORMATION& info) = 0;
    // AssignProcessToJobObject: whether the process joined the job.
    virtual bool AssignToJob(HANDLE job, HANDLE process) = 0;
    // Whether a process in a job can join another, as from Windows 8 on (IsWindows8OrGreater).
    virtual bool JobsNest() = 0;
    // ProcessIdToSessionId: 0, or the error it gave.
    virtual DWORD QuerySessionId(DWORD processId, DWORD& session) = 0;
    // NtQuerySystemInformation(SystemProcessInformation): its status, and the bytes needed when
    // the buffer is too small (a ProcessListQuery).
    virtual long QueryProcessList(void* buffer, unsigned long bytes, unsigned long* needed) = 0;
    // GetFileAttributesW, with the error it gave when it answered INVALID_FILE_ATTRIBUTES.
    virtual DWORD QueryAttributes(const wchar_t* path, DWORD& error) = 0;
    // CreateFileW of an existing file or folder, with the access, sharing and flags given: 0, or
    // the error it gave.
    virtual DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                               UniqueFile& file) = 0;
    // The running program's file as this process was started by (RunningProgramFile).
    virtual std::optional<std::wstring> ModuleFileName() = 0;
    // The running program's file as the system names it (QueryFullProcessImageNameW in the
    // native form, "\Device\..."); empty optional when it cannot be had.
    virtual std::optional<std::wstring> NativeImageName() = 0;
    // The name the system gives the file at the path, by its device ("\Device\..."), as it was
    // opened (GetFinalPathNameByHandleW); empty optional when it cannot be opened.
    virtual std::optional<std::wstring> NativeNameOf(const wchar_t* path) = 0;
    // What a drive letter stands for in this process (QueryDosDeviceW): a device, or a path for
    // a SUBST drive; empty optional for a letter that stands for nothing.
    virtual std::optional<std::wstring> DeviceOfDrive(wchar_t letter) = 0;
    // The text in the ANSI code page (WideCharToMultiByte); empty optional when the conversion
    // fails.
    virtual std::optional<std::string> AnsiText(std::wstring_view text) = 0;
};

// Windows' own answers.
class SystemCalls : public WindowsCalls {
  public:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override;
    bool AssignToJob(HANDLE job, HANDLE process) override;
    bool JobsNest() override;
    DWORD QuerySessionId(DWORD processId, DWORD& session) override;
    long QueryProcessList(void* buffer, unsigned long bytes, unsigned long* needed) override;
    DWORD QueryAttributes(const wchar_t* path, DWORD& error) override;
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override;
    std::optional<std::wstring> ModuleFileName() override;
    std::optional<std::wstring> NativeImageName() override;
    std::optional<std::wstring> NativeNameOf(const wchar_t* path) override;
    std::optional<std::wstring> DeviceOfDrive(wchar_t letter) override;
    std::optional<std::string> AnsiText(std::wstring_view text) override;
};

} // namespace tolvanex
