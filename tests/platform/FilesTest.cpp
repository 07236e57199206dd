// The folder of Setup's own file, in a form Setup can reach, whatever drive it was started from.
#include "PlatformTests.h"
#include "Setup.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvanex::platform_tests {
namespace {

// --- Setup started elevated from a drive of the user's own session ---

// An elevated program does not see the drive letters of the user's non-elevated logon session,
// mapped ones (KB 937624, "Programs may be unable to access some network locations after you
// turn on User Account Control") and SUBST ones alike: Setup, started as Q:\kit\Setup.exe, finds
// nothing under Q:, or, where Q: means something in the global namespace ("Defining an MS-DOS
// Device Name"), another volume's file. The system still names Setup's own file by the share or
// the volume it lies on. Wine has one session and no such drive.
class UnseenDrive : public SystemCalls {
  public:
    std::wstring moduleFile;
    std::optional<std::wstring> nativeName;
    // The files Windows finds, each with the name the system gives it; nothing else is there.
    std::map<std::wstring, std::wstring> files;
    // The drive letters of the global namespace, with what they stand for.
    std::map<wchar_t, std::wstring> drives;
    std::vector<std::wstring> started;

    std::optional<std::wstring> ModuleFileName() override { return moduleFile; }
    std::optional<std::wstring> NativeImageName() override { return nativeName; }
    DWORD QueryAttributes(const wchar_t* path, DWORD& error) override {
        if (files.count(path) == 0) {
            error = ERROR_PATH_NOT_FOUND;
            return INVALID_FILE_ATTRIBUTES;
        }
        error = 0;
        return FILE_ATTRIBUTE_NORMAL;
    }
    std::optional<std::wstring> NativeNameOf(const wchar_t* path) override {
        const auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<std::wstring>(found->second);
    }
    std::optional<std::wstring> DeviceOfDrive(wchar_t letter) override {
        const auto found = drives.find(letter);
        return found == drives.end() ? std::nullopt : std::optional<std::wstring>(found->second);
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring&, const wchar_t*, DWORD,
                        PROCESS_INFORMATION&) override {
        started.emplace_back(application);
        return ERROR_ACCESS_DENIED;
    }
};

// Setup's messages, kept rather than shown, and its end, which does not end the test.
class MessagesKept : public Win32Platform {
  public:
    using Win32Platform::Win32Platform;
    std::vector<std::wstring> titles;

    void ShowMessage(std::wstring_view, std::wstring_view title, unsigned) override {
        titles.emplace_back(title);
    }
    void Terminate(unsigned) override {}
};

struct DriveRow {
    const char* name;
    std::wstring moduleFile;
    std::optional<std::wstring> nativeName; // Setup's own file, as the system names it
    // Folders of Setup.exe and both installers that Windows finds, each with the device the
    // system names their files by.
    std::map<std::wstring, std::wstring> kits;
    std::map<wchar_t, std::wstring> drives;
    std::optional<std::wstring> folder; // ProgramDirectory's answer
};

class ProgramFolder : public ::testing::TestWithParam<DriveRow> {};

std::wstring InFolder(const std::wstring& folder, const wchar_t* file) {
    return (folder.back() == L'\\' ? folder : folder + L"\\") + file;
}

TEST_P(ProgramFolder, IsSetupsOwnInAFormSetupCanReach) {
    const DriveRow& row = GetParam();
    UnseenDrive calls;
    calls.moduleFile = row.moduleFile;
    calls.nativeName = row.nativeName;
    calls.drives = row.drives;
    for (const auto& [folder, device] : row.kits) {
        for (const wchar_t* file : {L"Setup.exe", L"msttss22L.exe", L"Install.exe"}) {
            const std::wstring path = InFolder(folder, file);
            // C:\kit\... on the volume's device, \\server\... on \Device\Mup\server\...
            calls.files[path] = device + path.substr(path[0] == L'\\' ? 1 : 2);
        }
    }
    MessagesKept platform(calls);
    EXPECT_EQ(platform.ProgramDirectory(), row.folder);

    // The installers are tested and started where Setup found itself, and nowhere else.
    setup::RunSetup(platform, {});
    if (!row.folder) {
        EXPECT_EQ(platform.titles, std::vector<std::wstring>{L"Fatal Error"});
        EXPECT_TRUE(calls.started.empty());
    } else if (row.kits.count(*row.folder) == 0) {
        EXPECT_EQ(platform.titles, (std::vector<std::wstring>{L"Missing File", L"Missing File"}));
        EXPECT_TRUE(calls.started.empty());
    } else {
        EXPECT_EQ(calls.started,
                  (std::vector<std::wstring>{InFolder(*row.folder, L"msttss22L.exe"),
                                             InFolder(*row.folder, L"Install.exe")}));
        // Neither is missing; the start that the seam refuses ends in the honest "Error".
        EXPECT_EQ(platform.titles, std::vector<std::wstring>{L"Error"});
    }
}

const std::wstring Redirector = L"\\Device\\Mup\\;LanmanRedirector\\;Q:000000000003e7d0";
const std::wstring Volume = L"\\Device\\HarddiskVolume3";
const std::map<wchar_t, std::wstring> GlobalDrives{{L'C', Volume}, {L'D', L"\\Device\\CdRom0"}};

// A folder's files as the system names them: on a share, by MUP's device and the share; on a
// volume, by its device.
INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramFolder,
    ::testing::Values(
        DriveRow{"MappedDriveByItsShare",
                 L"Q:\\kit\\Setup.exe",
                 Redirector + L"\\server\\share\\kit\\Setup.exe",
                 {{L"\\\\server\\share\\kit", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share\\kit"},
        DriveRow{"MappedDriveRootByItsShare",
                 L"Q:\\Setup.exe",
                 Redirector + L"\\server\\share\\Setup.exe",
                 {{L"\\\\server\\share", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share"},
        // A SUBST drive Q: for C:\real: by the letter of the volume it lies on.
        DriveRow{"SubstDriveByItsVolume",
                 L"Q:\\kit\\Setup.exe",
                 Volume + L"\\real\\kit\\Setup.exe",
                 {{L"C:\\real\\kit", Volume}},
                 GlobalDrives,
                 L"C:\\real\\kit"},
        // Q: of the global namespace is another volume, with a Setup.exe of its own.
        DriveRow{"LetterOfAnotherVolume",
                 L"Q:\\kit\\Setup.exe",
                 Volume + L"\\real\\kit\\Setup.exe",
                 {{L"Q:\\kit", L"\\Device\\CdRom1"}, {L"C:\\real\\kit", Volume}},
                 {{L'C', Volume}, {L'Q', L"\\Device\\CdRom1"}},
                 L"C:\\real\\kit"},
        // And Setup's own volume has no letter: no folder Setup can call its own.
        DriveRow{"AnotherVolumesFileAndNoWayToItsOwn",
                 L"Q:\\kit\\Setup.exe",
                 L"\\Device\\HarddiskVolume7\\kit\\Setup.exe",
                 {{L"Q:\\kit", L"\\Device\\CdRom1"}},
                 {{L'Q', L"\\Device\\CdRom1"}},
                 std::nullopt},
        // The share cannot be reached either: everything as it was, messages included.
        DriveRow{"ShareOutOfReach",
                 L"Q:\\kit\\Setup.exe",
                 Redirector + L"\\server\\share\\kit\\Setup.exe",
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        DriveRow{"VolumeWithoutALetter",
                 L"Q:\\kit\\Setup.exe",
                 L"\\Device\\HarddiskVolume7\\kit\\Setup.exe",
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        DriveRow{"NoNameFromTheSystem",
                 L"Q:\\kit\\Setup.exe",
                 std::nullopt,
                 {},
                 GlobalDrives,
                 L"Q:\\kit"},
        // Folders that reach Setup's own file stay as they are.
        DriveRow{"LocalFolder",
                 L"C:\\Kit\\Setup.exe",
                 Volume + L"\\Kit\\Setup.exe",
                 {{L"C:\\Kit", Volume}},
                 GlobalDrives,
                 L"C:\\Kit"},
        // The system names Setup's file in the letter case it was started by.
        DriveRow{"LetterCaseAsStarted",
                 L"c:\\KIT\\setup.exe",
                 Volume + L"\\KIT\\SETUP.EXE",
                 {{L"c:\\KIT", Volume}},
                 GlobalDrives,
                 L"c:\\KIT"},
        DriveRow{"DriveRoot",
                 L"D:\\Setup.exe",
                 std::nullopt,
                 {{L"D:\\", L"\\Device\\CdRom0"}},
                 GlobalDrives,
                 L"D:\\"},
        DriveRow{"SharePath",
                 L"\\\\server\\share\\kit\\Setup.exe",
                 L"\\Device\\Mup\\server\\share\\kit\\Setup.exe",
                 {{L"\\\\server\\share\\kit", L"\\Device\\Mup"}},
                 GlobalDrives,
                 L"\\\\server\\share\\kit"}),
    testing::RowName());

} // namespace
} // namespace tolvanex::platform_tests
