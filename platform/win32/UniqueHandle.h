// One owner for each kind of Windows handle: the handle is released exactly once, by the scope
// that opened it, on every path. Each kind is a type of its own, even where two kinds are closed
// alike, so that a process's owner is not taken where a thread's is meant.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tolvanex {

template <typename Kind, typename T, auto Close, auto Invalid> class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(T value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != invalid(); }

    // Gives up ownership, for a handle another party now owns (clipboard data once set).
    T release() { return std::exchange(value_, invalid()); }
    void reset(T value = invalid()) {
        if (value_ != invalid()) {
            Close(value_);
        }
        value_ = value;
    }

  private:
    static T invalid() { return reinterpret_cast<T>(Invalid); }
    T value_ = invalid();
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) {
    ::CloseHandle(h);
}
inline void CloseFind(HANDLE h) {
    ::FindClose(h);
}
inline void FreeGlobal(HGLOBAL h) {
    ::GlobalFree(h);
}
inline void DestroyOwnedWindow(HWND h) {
    ::DestroyWindow(h);
}
// A kernel object closed with CloseHandle, absent as 0 (INVALID_HANDLE_VALUE for files).
template <typename Kind, std::intptr_t Invalid = 0>
using KernelObject = UniqueHandle<Kind, HANDLE, CloseKernelHandle, Invalid>;
} // namespace detail

using UniqueProcess = detail::KernelObject<struct ProcessHandle>;
using UniqueThread = detail::KernelObject<struct ThreadHandle>;
using UniqueJob = detail::KernelObject<struct JobHandle>;
using UniqueCompletionPort = detail::KernelObject<struct CompletionPortHandle>;
using UniqueEvent = detail::KernelObject<struct EventHandle>;
using UniqueFile = detail::KernelObject<struct FileHandle, -1>;
// A search of a folder's entries (FindFirstFileW), absent as INVALID_HANDLE_VALUE.
using UniqueFind = UniqueHandle<struct FindHandle, HANDLE, detail::CloseFind, -1>;
// A global memory block, handed to the clipboard once SetClipboardData succeeds.
using UniqueGlobal = UniqueHandle<struct GlobalHandle, HGLOBAL, detail::FreeGlobal, 0>;
using UniqueWindow = UniqueHandle<struct WindowHandle, HWND, detail::DestroyOwnedWindow, 0>;

static_assert(!std::is_constructible_v<UniqueThread, UniqueProcess&&>,
              "a process's owner must not become a thread's");

} // namespace tolvanex
