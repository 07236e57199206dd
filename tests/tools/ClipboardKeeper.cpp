// Keeps Wine's window station, and with it the clipboard, alive between the short programs of a
// test run: under Wine's null display driver it is destroyed when the last program using it
// ends, where Windows keeps it for the logon session. It owns a message-only window, handles
// messages, and ends by itself after a few hours at the latest.
#include "Messages.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const tolvanex::UniqueWindow window =
        tolvanex::CreateMessageOnlyWindow(L"TolvanexClipboardKeeper");
    if (!window) {
        return 1;
    }
    const ULONGLONG end = ::GetTickCount64() + 4ull * 3600 * 1000;
    for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        tolvanex::DispatchPendingMessages();
    }
    return 0;
}
