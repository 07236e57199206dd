// The operating-system services Setup and Tolvakey use. The program logic sees only this
// interface; Win32Platform realises it on Windows and the unit tests pass a fake.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

// Message box flags with Windows' values (MB_OK, MB_ICONEXCLAMATION): this header stays free of
// <windows.h> so that the logic builds and is tested on any host.
constexpr unsigned MbOk = 0x00000000u;
constexpr unsigned MbIconExclamation = 0x00000030u;

using ProcessId = std::uint32_t;
// A file's SHA-256, as the build pins an installer by it.
using Sha256 = std::array<std::uint8_t, 32>;
// A logon session: each has its own clipboard.
using SessionId = std::uint32_t;

class Platform {
  public:
    virtual ~Platform() = default;

    // --- program and command line ---

    // The directory of the running program's file: no trailing backslash except at a root
    // ("C:\"). Empty optional when it cannot be found.
    virtual std::optional<std::wstring> ProgramDirectory() = 0;
    // The command line after the program's own name.
    virtual std::wstring CommandLineTail() = 0;
    // Ends the program at once.
    virtual void Terminate(unsigned exitCode) = 0;

    // --- user interface ---

    // Modal; returns when dismissed.
    virtual void ShowMessage(std::wstring_view text, std::wstring_view title, unsigned flags) = 0;
    // Handles the program's pending window messages once.
    virtual void DispatchEvents() = 0;
    // Sleeps until a message arrives for the program or the time is up, whichever comes first.
    virtual void WaitForEvents(std::uint32_t milliseconds) = 0;

    // --- programs and processes ---

    // Starts a program by its bare file name, found by the usual program search, with the
    // arguments; shown normally, in the current directory, not waited for. A program that asks
    // for elevation is started through the shell, which asks the user's consent.
    virtual std::optional<ProcessId> StartProgram(std::wstring_view name,
                                                  std::wstring_view arguments) = 0;
    // What came of a start of a program file.
    struct FileStart {
        enum Outcome {
            Started,
            // The program could not be started.
            NotStarted,
            // Its content is not the one pinned, or could not be read to be told: nothing was
            // started.
            NotAsPinned,
        };
        Outcome outcome = NotStarted;
        ProcessId id = 0;
    };
    // Starts the program file at a full path, with no arguments; shown normally, in the current
    // directory, not waited for; through the shell when it asks for elevation. With a pinned
    // SHA-256 the file is started only when its content has it, and the very file checked is
    // started: neither it nor a folder on its way can be swapped in between.
    virtual FileStart StartProgramFile(std::wstring_view path,
                                       const std::optional<Sha256>& pinned) = 0;
    // Checks a program file against its pinned SHA-256 now, and holds it as StartProgramFile
    // does, so that StartProgramFile starts it later without checking it again; one that cannot
    // be held so now is checked when it is started.
    virtual void HoldProgramFile(std::wstring_view path, const Sha256& pinned) = 0;
    // Starts the program file at a full path as StartProgramFile does, and watches every process
    // it starts in turn, and theirs, where Windows allows it: none of them is ever ended by this
    // program, and one that asks to break away from the watch may.
    virtual FileStart StartProgramTree(std::wstring_view path,
                                       const std::optional<Sha256>& pinned) = 0;
    // Waits at most the given time for a program this program started to end: one started by
    // StartProgramTree with every process of its tree, where Windows let the tree be watched.
    // Returns at once for any other. Whether it ended or the time ran out is not told: callers
    // go on alike.
    virtual void WaitForProgram(ProcessId id, std::uint32_t milliseconds) = 0;
    // Calls `visit` with the executable name, identifier and logon session of every running
    // process of the machine, every session's, in the system's order; false when the process
    // list cannot be taken. No process is opened, so an elevated one is told as any other. The
    // name lives only for the call: nothing is copied for a process, so that a key press beside
    // hundreds of them costs no more than the system's list itself.
    using ProcessVisitor =
        std::function<void(std::wstring_view exeName, ProcessId id, SessionId session)>;
    virtual bool ForEachProcess(const ProcessVisitor& visit) = 0;
    // The logon session of this program; empty optional when it cannot be told.
    virtual std::optional<SessionId> OwnSession() = 0;

    // --- files and directories ---

    // True for an existing file that is not hidden, not a system file and not a directory;
    // empty optional when the test itself fails (drive not ready, bad name).
    virtual std::optional<bool> FileExists(std::wstring_view path) = 0;
    virtual bool ChangeDrive(wchar_t driveLetter) = 0;
    virtual bool ChangeDirectory(std::wstring_view path) = 0;

    // --- clipboard ---

    // Opening fails while another program holds the clipboard.
    virtual bool OpenClipboard() = 0;
    virtual bool EmptyClipboard() = 0;
    // Puts the text on the open clipboard as Unicode and as ANSI-code-page text, marked to stay
    // out of the clipboard history and the cloud clipboard. True once the Unicode text is there:
    // the rest is worth having but, should it fail, Windows makes the 8-bit text up from the
    // Unicode text for whoever asks.
    virtual bool SetClipboardText(std::wstring_view text) = 0;
    virtual void CloseClipboard() = 0;

    // --- clocks ---

    // Seconds since local midnight, with fractions.
    virtual double SecondsSinceMidnight() = 0;
    // A millisecond counter for measuring short intervals.
    virtual std::uint64_t TickCount() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

} // namespace tolvanex
