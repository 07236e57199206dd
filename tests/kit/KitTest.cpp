// The kit itself: a failed start says its error, and only a start Wine lost is tried again (that
// one is made on purpose by the platform_lost_start test); a test's folder is removed without
// following a link out of it.
#include "WinKit.h"

#include "DllFunction.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvanex::e2e {
namespace {

TEST(KitStart, AProgramThatIsNotThereIsTriedOnceAndFailsWithItsError) {
    TempDir dir;
    try {
        StartProgram(dir.Path() + L"\\Missing.exe");
        FAIL() << "a program that is not there was started";
    } catch (const StartFailure& failure) {
        EXPECT_EQ(failure.Error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << failure.what();
        EXPECT_EQ(failure.Tries(), 1) << failure.what();
    }
}

// A symbolic link at `link` to the folder `to`; false when none could be made. Wine's
// CreateSymbolicLinkW answers success and makes nothing, but it shows a Unix symbolic link as a
// folder that is a reparse point, and starts a Linux program, /bin/ln, as any other.
bool MakeLink(const std::wstring& to, const std::wstring& link) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName =
        FunctionInDll<UnixName>(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unixName == nullptr) {
        return ::CreateSymbolicLinkW(link.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    }
    const auto unixPath = [unixName](const std::wstring& path) {
        char* name = unixName(path.c_str());
        const std::string copy = name != nullptr ? name : "";
        ::HeapFree(::GetProcessHeap(), 0, name);
        return copy;
    };
    const std::string target = unixPath(to), name = unixPath(link);
    std::wstring commandLine = L"/bin/ln -s " + FromUtf8(target) + L" " + FromUtf8(name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(L"Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
        return false;
    }
    const UniqueProcess process(info.hProcess);
    const UniqueThread thread(info.hThread);
    // Wine gives no handle that waits for a Linux program: the link is watched for instead.
    for (int tries = 0; tries < 100; ++tries) {
        if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        ::Sleep(20);
    }
    return false;
}

TEST(KitFolders, ATestsFolderGoesWithoutWhatALinkInItLeadsTo) {
    TempDir outside(L"Outside");
    const std::wstring kept = outside.Make(L"kept.txt");
    WriteText(kept, "kept\n");
    {
        TempDir dir(L"Kit");
        const std::wstring link = dir.Path() + L"\\Link";
        ASSERT_TRUE(MakeLink(outside.Path(), link));
        ASSERT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    }
    EXPECT_NE(::GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the folder's removal followed the link out of it";
}

} // namespace
} // namespace tolvanex::e2e
