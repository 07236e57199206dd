#include "PathText.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <map>

namespace tolvanex {
namespace {

struct DirRow {
    const char* name;
    std::wstring path;
    std::wstring directory;
};

class DirectoryOfTest : public ::testing::TestWithParam<DirRow> {};

// A drive root keeps its backslash (C:\) while a share does not, and a bare file name gives an
// empty folder.
TEST_P(DirectoryOfTest, DropsTheFileName) {
    EXPECT_EQ(DirectoryOf(GetParam().path), GetParam().directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirectoryOfTest,
    ::testing::Values(DirRow{"Folder", L"C:\\Kit\\Setup.exe", L"C:\\Kit"},
                      DirRow{"DriveRoot", L"C:\\Setup.exe", L"C:\\"},
                      DirRow{"Share", L"\\\\server\\share\\Setup.exe", L"\\\\server\\share"},
                      DirRow{"Blanks", L"C:\\My Kit\\Setup.exe", L"C:\\My Kit"},
                      DirRow{"NoFolder", L"Setup.exe", L""}),
    tolvanex::testing::RowName());

// The folders that must stay where they are for a path to keep naming its file.
struct AboveRow {
    const char* name;
    std::wstring path;
    // Nearest folder first, stopping before the drive root or the \\server\share part, which are
    // never listed.
    std::vector<std::wstring> folders;
};

class FoldersAboveTest : public ::testing::TestWithParam<AboveRow> {};

TEST_P(FoldersAboveTest, RunFromTheFilesFolderUpToTheRoot) {
    EXPECT_EQ(FoldersAbove(GetParam().path), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FoldersAboveTest,
    ::testing::Values(
        AboveRow{"Nested", L"C:\\Users\\Kit\\Setup.exe", {L"C:\\Users\\Kit", L"C:\\Users"}},
        AboveRow{"InTheRoot", L"D:\\Setup.exe", {}},
        AboveRow{"Share", L"\\\\server\\share\\kit\\Setup.exe", {L"\\\\server\\share\\kit"}},
        AboveRow{"InTheShareItself", L"\\\\server\\share\\Setup.exe", {}},
        AboveRow{"NoFolder", L"Setup.exe", {}}),
    tolvanex::testing::RowName());

// A folder name that makes a path exactly the length asked for.
std::wstring PathOf(std::wstring_view lead, std::size_t length, std::wstring_view file) {
    return std::wstring(lead) + std::wstring(length - lead.size() - file.size(), L'k') +
           std::wstring(file);
}

struct LongPathRow {
    const char* name;
    std::wstring path;
    std::wstring expected;
};

class ExtendedLengthPathTest : public ::testing::TestWithParam<LongPathRow> {};

TEST_P(ExtendedLengthPathTest, WritesLongFullPathsInTheFormWithoutALimit) {
    EXPECT_EQ(ExtendedLengthPath(GetParam().path), GetParam().expected);
}

const std::wstring LongestPlain = PathOf(L"C:\\", LegacyPathLimit - 1, L"\\Install.exe");
const std::wstring FirstTooLong = PathOf(L"C:\\", LegacyPathLimit, L"\\Install.exe");
const std::wstring LongShare = PathOf(L"\\\\server\\share\\", 300, L"\\Install.exe");
const std::wstring LongRelative = PathOf(L"kit\\", 300, L"\\Install.exe");

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtendedLengthPathTest,
    ::testing::Values(LongPathRow{"Short", L"C:\\Kit\\Install.exe", L"C:\\Kit\\Install.exe"},
                      LongPathRow{"LongestThatFitsMaxPath", LongestPlain, LongestPlain},
                      LongPathRow{"OneCharacterMore", FirstTooLong, L"\\\\?\\" + FirstTooLong},
                      LongPathRow{"Share", LongShare, L"\\\\?\\UNC\\" + LongShare.substr(2)},
                      LongPathRow{"AlreadyExtended", L"\\\\?\\" + FirstTooLong,
                                  L"\\\\?\\" + FirstTooLong},
                      LongPathRow{"Relative", LongRelative, LongRelative}),
    tolvanex::testing::RowName());

struct PlainRow {
    const char* name;
    std::wstring path;
    std::wstring plain;
};

class PlainPathTest : public ::testing::TestWithParam<PlainRow> {};

TEST_P(PlainPathTest, UndoesTheLongForm) {
    EXPECT_EQ(PlainPath(GetParam().path), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Paths, PlainPathTest,
                         ::testing::Values(PlainRow{"Drive", L"\\\\?\\C:\\Kit", L"C:\\Kit"},
                                           PlainRow{"Share", L"\\\\?\\UNC\\server\\share\\Kit",
                                                    L"\\\\server\\share\\Kit"},
                                           PlainRow{"Plain", L"C:\\Kit", L"C:\\Kit"},
                                           PlainRow{"Device", L"\\\\?\\Volume{1}\\Kit",
                                                    L"\\\\?\\Volume{1}\\Kit"}),
                         tolvanex::testing::RowName());

// The name the system gives a file (QueryFullProcessImageNameW's native form) and the share it
// lies on.
struct ShareRow {
    const char* name;
    std::wstring nativePath;
    std::wstring share; // empty: on no share
};

class ShareFormTest : public ::testing::TestWithParam<ShareRow> {};

// \Device\Mup and \Device\LanmanRedirector match regardless of letter case, and the ';' components
// after them are dropped. What remains must name at least a server and a share, otherwise the
// result is empty.
TEST_P(ShareFormTest, NamesTheShareAndDropsTheRedirectorsOwnComponents) {
    EXPECT_EQ(ShareFormOf(GetParam().nativePath), GetParam().share);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShareFormTest,
    ::testing::Values(
        ShareRow{"MappedDrive",
                 L"\\Device\\Mup\\;LanmanRedirector\\;Z:000000000003e7d0\\srv\\kits\\a\\Setup.exe",
                 L"\\\\srv\\kits\\a\\Setup.exe"},
        ShareRow{"SharePath", L"\\Device\\Mup\\srv\\kits\\Setup.exe", L"\\\\srv\\kits\\Setup.exe"},
        ShareRow{"RedirectorDevice",
                 L"\\Device\\LanmanRedirector\\;Z:000000000003e7d0\\srv\\kits\\Setup.exe",
                 L"\\\\srv\\kits\\Setup.exe"},
        ShareRow{"LetterCase", L"\\DEVICE\\MUP\\;LanmanRedirector\\srv\\kits\\Setup.exe",
                 L"\\\\srv\\kits\\Setup.exe"},
        ShareRow{"LocalVolume", L"\\Device\\HarddiskVolume3\\Kit\\Setup.exe", L""},
        ShareRow{"RedirectorOnly", L"\\Device\\Mup\\;LanmanRedirector\\;Z:000000000003e7d0", L""},
        ShareRow{"ServerWithoutShare", L"\\Device\\Mup\\srv", L""}, ShareRow{"Empty", L"", L""}),
    tolvanex::testing::RowName());

// A local volume's file by the drive letter that stands for its device.
struct DriveRow {
    const char* name;
    std::wstring nativePath;
    std::map<wchar_t, std::wstring> devices;
    std::wstring drivePath;
};

class DriveFormOfTest : public ::testing::TestWithParam<DriveRow> {};

// A device name matches only whole, up to a backslash, and regardless of case. A device with
// nothing after it, a share, or a device with no letter gives an empty result.
TEST_P(DriveFormOfTest, NamesTheFileByTheLetterOfItsDevice) {
    EXPECT_EQ(DriveFormOf(GetParam().nativePath, GetParam().devices), GetParam().drivePath);
}

const std::map<wchar_t, std::wstring> Drives{{L'C', L"\\Device\\HarddiskVolume1"},
                                             {L'D', L"\\Device\\HarddiskVolume10"},
                                             {L'S', L"\\??\\C:\\real"},
                                             {L'Z', L"\\Device\\CdRom0"}};

INSTANTIATE_TEST_SUITE_P(
    Names, DriveFormOfTest,
    ::testing::Values(DriveRow{"Volume", L"\\Device\\HarddiskVolume1\\real\\kit\\Setup.exe", Drives,
                               L"C:\\real\\kit\\Setup.exe"},
                      // HarddiskVolume1 is not a part of HarddiskVolume10's name.
                      DriveRow{"DeviceNamedWhole", L"\\Device\\HarddiskVolume10\\kit\\Setup.exe",
                               Drives, L"D:\\kit\\Setup.exe"},
                      DriveRow{"LetterCaseOfTheDevice", L"\\DEVICE\\harddiskvolume1\\Setup.exe",
                               Drives, L"C:\\Setup.exe"},
                      DriveRow{"NoLetterForTheDevice", L"\\Device\\HarddiskVolume2\\kit\\Setup.exe",
                               Drives, L""},
                      DriveRow{"Share", L"\\Device\\Mup\\server\\share\\Setup.exe", Drives, L""},
                      DriveRow{"DeviceAlone", L"\\Device\\HarddiskVolume1", Drives, L""}),
    tolvanex::testing::RowName());

// Where a program is started when the current folder is too long for CreateProcessW.
struct StartFolderRow {
    const char* name;
    std::wstring current;
    std::map<std::wstring, std::wstring> shortForms; // folders that have one
    std::optional<std::wstring> startIn;             // empty: the current folder as it is
};

class FolderToStartInTest : public ::testing::TestWithParam<StartFolderRow> {};

TEST_P(FolderToStartInTest, IsTheCurrentFolderOrTheNearestThatFits) {
    const StartFolderRow& row = GetParam();
    // An empty string from the lookup means the folder has no short form.
    const auto shortForm = [&row](const std::wstring& folder) {
        const auto found = row.shortForms.find(folder);
        return found == row.shortForms.end() ? std::wstring() : found->second;
    };
    EXPECT_EQ(FolderToStartIn(row.current, shortForm), row.startIn);
}

// 258 characters, 259 with the backslash: the longest current folder CreateProcessW takes.
const std::wstring LongestFolder = PathOf(L"C:\\", LegacyPathLimit - 2, L"");
// Deep has 8 + 150 + 1 + 150 = 309 characters, too long, while its parent, at 158, fits; DeepShare
// is 312 characters with a parent of 161.
const std::wstring Deep = L"C:\\Kits\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b');
const std::wstring DeepShare =
    L"\\\\srv\\kits\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b');

// A trailing backslash does not count against the limit. An overlong folder is replaced by its own
// short form if that fits, otherwise by the nearest folder above whose short form or plain name
// fits. When even the part above the share's own folder is too long, the current folder is
// returned as the answer unchanged.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderToStartInTest,
    ::testing::Values(
        StartFolderRow{"Short", L"C:\\Kit", {}, std::nullopt},
        StartFolderRow{"LongestThatFits", LongestFolder, {}, std::nullopt},
        StartFolderRow{"LongestThatFitsWithItsBackslash", LongestFolder + L"\\", {}, std::nullopt},
        StartFolderRow{"OneCharacterMore",
                       LongestFolder + L"k",
                       {{LongestFolder + L"k", L"C:\\KKKK~1"}},
                       L"C:\\KKKK~1"},
        StartFolderRow{"ByItsShortForm",
                       Deep,
                       {{Deep, L"C:\\Kits\\AAAA~1\\BBBB~1"}},
                       L"C:\\Kits\\AAAA~1\\BBBB~1"},
        // A short form that is itself too long does not do: the folder above, by its own.
        StartFolderRow{"ShortFormStillTooLong",
                       Deep + L"\\" + std::wstring(50, L'c'),
                       {{Deep + L"\\" + std::wstring(50, L'c'), Deep + L"\\CCCC~1"},
                        {Deep, L"C:\\Kits\\AAAA~1\\BBBB~1"}},
                       L"C:\\Kits\\AAAA~1\\BBBB~1"},
        // No short names on the volume: as near as Windows allows.
        StartFolderRow{
            "NoShortFormTheFolderAbove", Deep, {}, L"C:\\Kits\\" + std::wstring(150, L'a')},
        StartFolderRow{
            "ShareFolderAbove", DeepShare, {}, L"\\\\srv\\kits\\" + std::wstring(150, L'a')},
        StartFolderRow{"TooLongAboveTheShareItself",
                       L"\\\\srv\\" + std::wstring(300, L's') + L"\\kit",
                       {},
                       L"\\\\srv\\" + std::wstring(300, L's') + L"\\kit"}),
    tolvanex::testing::RowName());

} // namespace
} // namespace tolvanex
