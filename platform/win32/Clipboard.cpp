// The clipboard hand-off: Unicode text, the same text in the ANSI code page, and the formats that
// keep it out of the clipboard history.
#include "Win32Platform.h"

#include "Messages.h"

#include <cstring>

namespace tolvanex {

namespace {

constexpr wchar_t OwnerWindowClass[] = L"TolvanexClipboardOwner";

// Copies bytes into a movable global block of at least that size, as SetClipboardData wants
// it; the rest of the block is zero.
UniqueGlobal GlobalCopy(const void* data, std::size_t bytes, std::size_t blockBytes) {
    UniqueGlobal block(::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockBytes));
    void* target = block ? ::GlobalLock(block.get()) : nullptr;
    if (target == nullptr) {
        return UniqueGlobal();
    }
    std::memcpy(target, data, bytes);
    ::GlobalUnlock(block.get());
    return block;
}

// Text with its terminating zero.
template <typename Char> UniqueGlobal GlobalText(const Char* text, std::size_t count) {
    return GlobalCopy(text, count * sizeof(Char), (count + 1) * sizeof(Char));
}

// Puts the block on the open clipboard in the format, which then owns it.
bool GiveToClipboard(UINT format, UniqueGlobal block) {
    if (!block || ::SetClipboardData(format, block.get()) == nullptr) {
        return false;
    }
    block.release();
    return true;
}

} // namespace

bool Win32Platform::OpenClipboard() {
    if (!clipboardOwner_) {
        clipboardOwner_ = CreateMessageOnlyWindow(OwnerWindowClass);
    }
    return ::OpenClipboard(clipboardOwner_.get()) != FALSE;
}

bool Win32Platform::EmptyClipboard() {
    return ::EmptyClipboard() != FALSE;
}

bool Win32Platform::SetClipboardText(std::wstring_view text) {
    if (!GiveToClipboard(CF_UNICODETEXT, GlobalText(text.data(), text.size()))) {
        return false;
    }
    SetAnsiText(text);
    // Each key press would otherwise land in the clipboard history (Win+V) and, with syncing
    // on, on the user's other devices, pushing out what the user really copied. A value of 0
    // in these formats keeps it out of both; the text itself is unchanged for Tolvanex.
    const DWORD no = 0;
    for (const wchar_t* name : {L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"}) {
        const UINT format = ::RegisterClipboardFormatW(name);
        if (format != 0) {
            GiveToClipboard(format, GlobalCopy(&no, sizeof no, sizeof no));
        }
    }
    return true;
}

void Win32Platform::SetAnsiText(std::wstring_view text) {
    // The 8-bit text comes from the ANSI code page, not from the keyboard's input language,
    // which is what Windows would use to make it up from the Unicode text. Should the
    // conversion fail, none is put: only then does Windows make it up for whoever asks.
    if (const auto ansi = calls_.AnsiText(text)) {
        GiveToClipboard(CF_TEXT, GlobalText(ansi->data(), ansi->size()));
    }
}

void Win32Platform::CloseClipboard() {
    ::CloseClipboard();
}

} // namespace tolvanex
