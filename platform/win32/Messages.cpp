/*
 * Makes hidden message-only windows and runs one non-blocking pass over this thread's message
 * queue.
 */
#include "Messages.h"

namespace tolvanex {

UniqueWindow CreateMessageOnlyWindow(const wchar_t* className, WNDPROC procedure) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    // Registered already, by an earlier window of this class: that does.
    ::RegisterClassW(&windowClass);
    return UniqueWindow(::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          windowClass.hInstance, nullptr));
}

void DispatchPendingMessages() {
    MSG message;
    // With no window and a 0,0 filter, PeekMessageW takes messages for any window of the thread.
    // It returns at once when the queue is empty.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace tolvanex
