// The platform services on real Windows. The Windows calls whose answers a test plays go through
// the WindowsCalls it is given; its methods are defined by concern: Starts.cpp, ProgramTrees.cpp,
// Files.cpp, Clipboard.cpp, and the rest in Win32Platform.cpp.
#pragma once

#include "Platform.h"
#include "UniqueHandle.h"
#include "WindowsCalls.h"

#include <vector>

namespace tolvanex {

// Not in every SDK's headers: CreateProcessW's answer for a program that needs elevation.
constexpr DWORD ErrorElevationRequired = 740;

class Win32Platform : public Platform {
  public:
    // With Windows' own calls.
    Win32Platform();
    // With the calls a test plays.
    explicit Win32Platform(WindowsCalls& calls);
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
    void HoldProgramFile(std::wstring_view path, const Sha256& pinned) override;
    FileStart StartProgramTree(std::wstring_view path,
                               const std::optional<Sha256>& pinned) override;
    void WaitForProgram(ProcessId id, std::uint32_t milliseconds) override;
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

  private:
    // What a start asks for: a program file by its full path in the plain form, or a program by
    // its bare name, which Windows' program search finds; its arguments; and whether every
    // process it starts in turn, and theirs, is to be watched.
    struct Launch {
        std::wstring program;
        bool byPath = false;
        std::wstring arguments;
        bool watchTree = false;
    };
    // Starts by CreateProcessW, or, when the program asks for elevation, through the shell. With
    // watchTree, the process joins a job before it runs, where it can.
    FileStart Start(const Launch& launch);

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

    // A job that watches a program's tree, ends nothing, lets a process that asks break away,
    // and tells of its processes through a completion port.
    struct TreeWatch {
        UniqueJob job;
        UniqueCompletionPort port;
        ProcessId root = 0;
    };
    static TreeWatch NewTreeWatch();
    // Waits at most the given time for the last program started to end, if it has the id.
    void WaitForProcess(ProcessId id, std::uint32_t milliseconds);

    // The program's own file in a form this process can reach: as it was started, where that
    // reaches the file Windows runs, or else by the share or the drive letter of the device the
    // system names it by; as it was started when nothing reaches it; empty optional when the
    // name it was started by reaches another file and nothing reaches its own.
    std::optional<std::wstring> OwnFile(const std::wstring& programFile);
    bool Reachable(const std::wstring& path);
    // Whether the file at the path is the one the system names so.
    bool IsFileNamed(const std::wstring& path, const std::wstring& nativeName);

    // The 8-bit text beside the Unicode text, in the ANSI code page; Windows makes it up from
    // the Unicode text should this fail.
    void SetAnsiText(std::wstring_view text);

    // A file held by HoldProgramFile, with the path it was asked for, until it is started.
    std::optional<HeldFile> heldAhead_;
    std::wstring heldAheadPath_;

    SystemCalls systemCalls_;
    WindowsCalls& calls_;
    // The clipboard wants an owner window; a message-only one is made on first use.
    UniqueWindow clipboardOwner_;
    // The last started process stays open, so that WaitForProgram can wait for it and its
    // identifier is not given to another process meanwhile.
    UniqueProcess lastStarted_;
    // The tree of the last program started by StartProgramTree. Closing the job when this
    // program ends ends none of its processes.
    TreeWatch tree_;
};

} // namespace tolvanex
