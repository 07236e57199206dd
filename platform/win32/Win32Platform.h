// The platform services on real Windows.
#pragma once

#include "Platform.h"
#include "UniqueHandle.h"

#include <vector>

namespace tolvanex {

// Not in every SDK's headers: CreateProcessW's answer for a program that needs elevation.
constexpr DWORD ErrorElevationRequired = 740;

// How far this Windows' loader lets a program say where its DLLs come from.
enum class DllSearch {
    // SetDefaultDllDirectories: Windows 8 on, and 7 with its loader update (KB2533623).
    System32Only,
    // Windows 7 without that update: SetDllDirectory only, which keeps the program's own folder
    // first in the search.
    Legacy,
};
DllSearch DllSearchOfThisWindows();

// Restricts the DLLs loaded from here on to System32, never the program's own folder (a Downloads
// folder, for Setup) or the current one, as far as the loader allows. Called first thing by both
// programs.
void RestrictDllSearchToSystem32(DllSearch search = DllSearchOfThisWindows());

// The running program's file, as this process was started by (GetModuleFileNameW); empty
// optional when it cannot be had.
std::optional<std::wstring> RunningProgramFile();
// The current folder, as GetCurrentDirectoryW gives it.
std::wstring CurrentFolder();

// A DLL of System32, loaded by its full path, with the DLLs it loads in turn taken from System32
// too; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name, DllSearch search = DllSearchOfThisWindows());

class Win32Platform : public Platform {
  public:
    Win32Platform();
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    std::optional<std::wstring> ProgramDirectory() override;
    std::wstring CommandLineTail() override;
    void Terminate(unsigned exitCode) override;

    void ShowMessage(std::wstring_view text, std::wstring_view title, unsigned flags) override;
    void DispatchEvents() override;
    void WaitForEvents(std::uint32_t milliseconds) override;

    std::optional<ProcessId> StartProgram(std::wstring_view name,
                                          std::wstring_view arguments) override;
    FileStart StartProgramFile(std::wstring_view path,
                               const std::optional<Sha256>& pinned) override;
    void WaitForProcess(ProcessId id, std::uint32_t milliseconds) override;
    FileStart StartProgramTree(std::wstring_view path,
                               const std::optional<Sha256>& pinned) override;
    void WaitForProcessTree(ProcessId id, std::uint32_t milliseconds) override;
    bool ForEachProcess(const ProcessVisitor& visit) override;
    std::optional<SessionId> OwnSession() override;

    std::optional<bool> FileExists(std::wstring_view path) override;
    bool ChangeDrive(wchar_t driveLetter) override;
    bool ChangeDirectory(std::wstring_view path) override;

    bool OpenClipboard() override;
    bool EmptyClipboard() override;
    bool SetClipboardText(std::wstring_view text) override;
    void CloseClipboard() override;

    double SecondsSinceMidnight() override;
    std::uint64_t TickCount() override;
    void Sleep(std::uint32_t milliseconds) override;

  protected:
    // The seams below each make one call of Windows' own. Tests replace them to give the answers
    // Windows documents where Wine answers otherwise, or to see what is asked.

    // Where every start creates its process: CreateProcessW with the window shown normally, in
    // the folder given (null: the current one), with the creation flags given. Returns 0 or the
    // error CreateProcessW gave.
    virtual DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                                const wchar_t* currentDirectory, DWORD creationFlags,
                                PROCESS_INFORMATION& info);
    // AssignProcessToJobObject: whether the process joined the job.
    virtual bool AssignToJob(HANDLE job, HANDLE process);
    // Whether a process in a job can join another, as from Windows 8 on (IsWindows8OrGreater).
    virtual bool JobsNest();
    // Where the file test asks Windows: GetFileAttributesW, with the error it gave when it
    // answered INVALID_FILE_ATTRIBUTES.
    virtual DWORD QueryAttributes(const wchar_t* path, DWORD& error);
    // CreateFileW of an existing file or folder, with the access, sharing and flags given: 0, or
    // the error it gave.
    virtual DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                               UniqueFile& file);
    // ProcessIdToSessionId: 0, or the error it gave.
    virtual DWORD QuerySessionId(DWORD processId, DWORD& session);
    // The running program's file as this process was started by (GetModuleFileNameW); empty
    // optional when it cannot be had.
    virtual std::optional<std::wstring> ModuleFileName();
    // The running program's file as the system names it (QueryFullProcessImageNameW in the
    // native form, "\Device\..."); empty optional when it cannot be had.
    virtual std::optional<std::wstring> NativeImageName();
    // The name the system gives the file at the path, by its device ("\Device\..."), as it
    // was opened (GetFinalPathNameByHandleW); empty optional when it cannot be opened.
    virtual std::optional<std::wstring> NativeNameOf(const wchar_t* path);
    // What a drive letter stands for in this process (QueryDosDeviceW): a device, or a path for
    // a SUBST drive; empty optional for a letter that stands for nothing.
    virtual std::optional<std::wstring> DeviceOfDrive(wchar_t letter);
    // The text in the ANSI code page (WideCharToMultiByte); empty optional when the conversion
    // fails.
    virtual std::optional<std::string> AnsiText(std::wstring_view text);

  private:
    // The program's own file in a form this process can reach: as it was started, where that
    // reaches the file Windows runs, or else by the share or the drive letter of the device the
    // system names it by; as it was started when nothing reaches it; empty optional when the
    // name it was started by reaches another file and nothing reaches its own.
    std::optional<std::wstring> OwnFile(const std::wstring& programFile);
    bool Reachable(const std::wstring& path);
    // Whether the file at the path is the one the system names so.
    bool IsFileNamed(const std::wstring& path, const std::wstring& nativeName);
    // Starts by CreateProcessW (the command line is its own copy: CreateProcessW may write into
    // it), or, when the program asks for elevation, through the shell with the file (a full
    // path, or without an application the bare name) and the parameters. With watchTree, the
    // process joins a job before it runs, where it can.
    FileStart Start(const wchar_t* application, std::wstring commandLine,
                    const std::wstring& shellFile, const std::wstring& parameters, bool watchTree);

    // A job that watches a program's tree, ends nothing, lets a process that asks break away,
    // and tells of its processes through a completion port.
    struct TreeWatch {
        UniqueJob job;
        UniqueCompletionPort port;
        ProcessId root = 0;
    };
    static TreeWatch NewTreeWatch();
    // A pinned program file, held open from its check to its start.
    struct HeldFile {
        UniqueFile file;
        std::vector<UniqueFile> folders;
        // The path of the very file held, in the plain form.
        std::wstring path;
    };
    // The file at the path, opened so that nothing can write, rename or delete it, nor rename a
    // folder on its way, while this lives; empty optional when it cannot be held so, or its
    // content is not the one pinned.
    std::optional<HeldFile> HoldAsPinned(std::wstring_view path, const Sha256& pinned);
    FileStart StartFile(std::wstring_view path, const std::optional<Sha256>& pinned,
                        bool watchTree);
    // The 8-bit text beside the Unicode text, in the ANSI code page; Windows makes it up from
    // the Unicode text should this fail.
    void SetAnsiText(std::wstring_view text);

    // The clipboard wants an owner window; a message-only one is made on first use.
    UniqueWindow clipboardOwner_;
    // The last started process stays open, so that WaitForProcess can wait for it and its
    // identifier is not given to another process meanwhile.
    UniqueProcess lastStarted_;
    // The tree of the last program started by StartProgramTree. Closing the job when this
    // program ends ends none of its processes.
    TreeWatch tree_;
};

} // namespace tolvanex
