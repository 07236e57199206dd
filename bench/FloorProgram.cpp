// The least a key press has to cost: a GUI program that looks through the system's list of
// processes once, starts `Tolvanex.exe /h` when no Tolvanex.exe of its own session runs (waiting
// for nothing, as a launcher must), and puts the command on the clipboard, as Unicode and as
// ANSI-code-page text, with nothing else around it. Tolvakey's time is read against this one's,
// run beside it on the same machine. With --no-walk it neither looks nor starts: the walk's own
// cost shows against that.
#include "Messages.h"
#include "SystemProcesses.h"
#include "UniqueHandle.h"

#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

constexpr wchar_t Command[] = L"/\u00E0 3 1";
constexpr wchar_t ApplicationExe[] = L"Tolvanex.exe";
constexpr wchar_t ApplicationStart[] = L"Tolvanex.exe /h";
constexpr wchar_t NoWalk[] = L"--no-walk";

template <typename Char> tolvanex::UniqueGlobal GlobalCopy(const Char* text, std::size_t count) {
    tolvanex::UniqueGlobal block(::GlobalAlloc(GMEM_MOVEABLE, (count + 1) * sizeof(Char)));
    if (!block) {
        return block;
    }
    auto* target = static_cast<Char*>(::GlobalLock(block.get()));
    if (target == nullptr) {
        return tolvanex::UniqueGlobal();
    }
    std::memcpy(target, text, count * sizeof(Char));
    target[count] = Char{0};
    ::GlobalUnlock(block.get());
    return block;
}

bool GiveToClipboard(UINT format, tolvanex::UniqueGlobal block) {
    if (!block || ::SetClipboardData(format, block.get()) == nullptr) {
        return false;
    }
    block.release();
    return true;
}

// The walk Tolvakey makes: the list comes with each process's session, and only Tolvakey's own
// counts.
bool ApplicationRuns() {
    DWORD own = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &own);
    bool found = false;
    tolvanex::ForEachSystemProcess(
        [&](std::wstring_view name, tolvanex::ProcessId, tolvanex::SessionId session) {
            if (session == own && ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()),
                                                         ApplicationExe, -1, TRUE) == CSTR_EQUAL) {
                found = true;
            }
        });
    return found;
}

// By its bare name, found beside this program as Tolvakey finds it; not waited for.
void StartApplication() {
    wchar_t commandLine[std::size(ApplicationStart)];
    std::memcpy(commandLine, ApplicationStart, sizeof commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &info)) {
        const tolvanex::UniqueProcess process(info.hProcess);
        const tolvanex::UniqueThread thread(info.hThread);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    if (std::wcscmp(arguments, NoWalk) != 0 && !ApplicationRuns()) {
        StartApplication();
    }

    const tolvanex::UniqueWindow owner =
        tolvanex::CreateMessageOnlyWindow(L"TolvanexFloorClipboardOwner");
    if (!::OpenClipboard(owner.get())) {
        return 2;
    }
    ::EmptyClipboard();
    const std::size_t length = std::size(Command) - 1;
    bool written = GiveToClipboard(CF_UNICODETEXT, GlobalCopy(Command, length));
    char ansi[16] = {};
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, Command, static_cast<int>(length), ansi,
                                            static_cast<int>(sizeof ansi - 1), nullptr, nullptr);
    written = written && GiveToClipboard(CF_TEXT, GlobalCopy(ansi, static_cast<std::size_t>(bytes)));
    ::CloseClipboard();
    return written ? 0 : 2;
}
