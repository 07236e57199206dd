// What the clipboard holds, read back from its blocks, and the 8-bit text when the conversion
// fails.
#include "Launcher.h"
#include "PlatformTests.h"

#include <cstring>
#include <string>

namespace tolvanex::platform_tests {
namespace {

// --- what the clipboard holds, read back from its blocks ---

struct BlockRow {
    const char* name;
    std::wstring text;
};

class ClipboardBlocks : public ::testing::TestWithParam<BlockRow> {};

// The size of the block the clipboard gives for a format, and whether its characters are the
// text followed by a terminating zero, all within that size.
template <typename Char> void ExpectBlockHolds(UINT format, const std::basic_string<Char>& text) {
    const HANDLE block = ::GetClipboardData(format);
    ASSERT_NE(block, nullptr) << "format " << format;
    const SIZE_T size = ::GlobalSize(block);
    ASSERT_GE(size, (text.size() + 1) * sizeof(Char)) << "format " << format;
    const auto* chars = static_cast<const Char*>(::GlobalLock(block));
    ASSERT_NE(chars, nullptr) << "format " << format;
    EXPECT_EQ(std::memcmp(chars, text.data(), text.size() * sizeof(Char)), 0)
        << "format " << format;
    EXPECT_EQ(chars[text.size()], Char{0}) << "format " << format;
    ::GlobalUnlock(block);
}

TEST_P(ClipboardBlocks, EachFormatHoldsItsTextAndItsTerminatingZero) {
    const std::wstring& text = GetParam().text;
    Win32Platform platform;
    // As Tolvakey puts it there, waiting for another test's program that holds it a moment.
    ASSERT_TRUE(launcher::PutOnClipboard(platform, text));

    // Read in this process, where the clipboard hands back the very blocks it was given.
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ExpectBlockHolds(CF_UNICODETEXT, text);
    ExpectBlockHolds(CF_TEXT, e2e::Encode(text, CP_ACP));
    ::CloseClipboard();
}

INSTANTIATE_TEST_SUITE_P(Texts, ClipboardBlocks,
                         ::testing::Values(BlockRow{"Command", L"/\u00E0 3 1"},
                                           BlockRow{"Empty", L""},
                                           BlockRow{"Long", std::wstring(70000, L'x')}),
                         testing::RowName());

// --- the 8-bit text when the conversion fails ---

// "If the clipboard holds CF_UNICODETEXT and no CF_TEXT, the system provides CF_TEXT converted
// from it on request" ("Clipboard Formats", synthesized formats, Microsoft Learn): a CF_TEXT of
// the program's own, even empty, is what 8-bit readers get instead.
class AnsiConversionFails : public SystemCalls {
  protected:
    std::optional<std::string> AnsiText(std::wstring_view) override { return std::nullopt; }
};

TEST(ClipboardText, AFailedConversionLeavesTheEightBitTextToWindows) {
    const std::wstring text = L"/\u00E0 3 1";
    AnsiConversionFails calls;
    Win32Platform platform(calls);
    ASSERT_TRUE(launcher::PutOnClipboard(platform, text));

    EXPECT_EQ(e2e::ClipboardUnicode(), text);
    EXPECT_EQ(e2e::ClipboardAnsi(), e2e::Encode(text, CP_ACP));
}

} // namespace
} // namespace tolvanex::platform_tests
