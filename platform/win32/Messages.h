// Window messages, as every program of the project handles them: a message-only window, which
// owns the clipboard and takes messages without ever being shown, and one turn of the loop.
#pragma once

#include "UniqueHandle.h"

namespace tolvanex {

// A message-only window of the class named (registered on first use) with the procedure given;
// null when it cannot be made.
UniqueWindow CreateMessageOnlyWindow(const wchar_t* className,
                                     WNDPROC procedure = ::DefWindowProcW);

// Handles every message waiting for this thread, once.
void DispatchPendingMessages();

} // namespace tolvanex
