// Setup's pause with the real clock and message loop.
#include "Messages.h"
#include "PlatformTests.h"
#include "Setup.h"

namespace tolvanex::platform_tests {
namespace {

// --- the pause, with the real clock and message loop ---

constexpr UINT CountedMessage = WM_APP + 1;
constexpr int MessagesPosted = 5;

struct PauseRun {
    HANDLE ready = nullptr;
    HWND window = nullptr;
    int handled = 0;
    int handledWhenPauseEnded = -1;
    double processorMs = -1;
};

PauseRun* g_pauseRun = nullptr;

LRESULT CALLBACK CountMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CountedMessage) {
        ++g_pauseRun->handled;
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

double ThreadProcessorMs() {
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& time) {
        return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) |
                                   time.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

// Owns a window, as Setup's thread owns its message queue, and pauses one second.
DWORD WINAPI PauseWithAWindow(void* context) {
    auto* run = static_cast<PauseRun*>(context);
    const UniqueWindow window = CreateMessageOnlyWindow(L"TolvanexPauseTest", CountMessages);
    run->window = window.get();
    Win32Platform platform;
    const double before = ThreadProcessorMs();
    ::SetEvent(run->ready);
    setup::PauseSeconds(platform, 1.0);
    run->processorMs = ThreadProcessorMs() - before;
    run->handledWhenPauseEnded = run->handled;
    return 0;
}

TEST(PauseSeconds, HandlesMessagesPostedMeanwhileAndSleepsBetweenThem) {
    PauseRun run;
    g_pauseRun = &run;
    const UniqueEvent ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    run.ready = ready.get();
    const std::uint64_t began = e2e::EpochMs();
    const UniqueThread thread(::CreateThread(nullptr, 0, PauseWithAWindow, &run, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 10000), WAIT_OBJECT_0);
    for (int i = 0; i < MessagesPosted; ++i) {
        ::Sleep(100);
        ::PostMessageW(run.window, CountedMessage, 0, 0);
    }
    if (::WaitForSingleObject(thread.get(), 10000) != WAIT_OBJECT_0) {
        // A message loop that never lets go of a message, say: the pause would never end.
        ::TerminateThread(thread.get(), 1);
        FAIL() << "the pause did not end within 10 s";
    }
    EXPECT_GE(e2e::EpochMs() - began, 990u);
    EXPECT_EQ(run.handledWhenPauseEnded, MessagesPosted);
    // A pause that spins takes a processor for the whole second; one that sleeps, next to none.
    EXPECT_GE(run.processorMs, 0.0);
    EXPECT_LT(run.processorMs, 300.0);
}

} // namespace
} // namespace tolvanex::platform_tests
