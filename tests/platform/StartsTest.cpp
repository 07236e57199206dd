// Starts: by the full path, through the shell, from a current folder past MAX_PATH, and a
// pinned file held from its check to its start.
#include "FileNames.h"
#include "PathText.h"
#include "PlatformTests.h"

#include <string>
#include <vector>

namespace tolvanex::platform_tests {
namespace {

// Windows answers a start of a program that asks for administrator rights with this error; Wine
// never does.
class ElevationRequired : public SystemCalls {
  public:
    int launches = 0;

  protected:
    DWORD LaunchProcess(const wchar_t*, std::wstring&, const wchar_t*, DWORD,
                        PROCESS_INFORMATION&) override {
        ++launches;
        return ErrorElevationRequired;
    }
};

TEST(StartThroughShell, StartsByFullPathWithBlanksAndTheProcessCanBeWaitedFor) {
    TempDir dir(L"Kit with blanks");
    const std::wstring installer = Placed(dir, L"Install.exe", L"StandIn.exe");
    WriteText(installer + L".ms", "700");
    // A program named like the folder's first word, which an unquoted start would run instead.
    const std::wstring decoy = dir.Path().substr(0, dir.Path().rfind(L'\\')) + L"\\Kit.exe";
    CopyProgram(L"StandIn.exe", decoy);

    ElevationRequired calls;
    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(installer, std::nullopt);
    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(calls.launches, 1);
    platform.WaitForProgram(started.id, 20000);

    const StandInRecord record = ReadRecord(installer);
    EXPECT_EQ(record.starts, 1);
    EXPECT_TRUE(record.endMs) << "the wait ended before the program did";
    EXPECT_FALSE(e2e::IsRunning(started.id));
    EXPECT_EQ(ReadRecord(decoy).starts, 0);
}

TEST(StartThroughShell, AProgramThatIsNotThereIsNotStarted) {
    TempDir dir(L"Kit with blanks");
    ElevationRequired calls;
    Win32Platform platform(calls);
    EXPECT_EQ(platform.StartProgramFile(dir.Path() + L"\\Install.exe", std::nullopt).outcome,
              Platform::FileStart::NotStarted);
}

// --- a pinned file, held from its check to its start ---

// Between the check and the start, another program tries to change the installer: to write it,
// to delete it, to move it away, to move another program over it.
class ChangedBeforeTheStart : public SystemCalls {
  public:
    std::wstring installer, other;
    std::vector<DWORD> errors;

  protected:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        const std::wstring tool = e2e::BinDir() + L"\\Replace.exe";
        const std::wstring quoted = L"\"" + installer + L"\"";
        for (const std::wstring& arguments : {L"write " + quoted, L"delete " + quoted,
                                              L"replace " + quoted + L" \"" + other + L"\"",
                                              L"replace \"" + other + L"\" " + quoted}) {
            errors.push_back(e2e::RunProgram(tool, arguments).exitCode);
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }
};

TEST(PinnedStart, NoOtherProgramCanChangeTheFileBetweenItsCheckAndItsStart) {
    TempDir dir(L"Kit");
    ChangedBeforeTheStart calls;
    calls.installer = Placed(dir, L"msttss22L.exe", L"StandIn.exe");
    calls.other = Placed(dir, L"Other.exe", L"Replace.exe");
    const auto pinned = HashOf(calls.installer);
    ASSERT_TRUE(pinned);

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(calls.installer, pinned);

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    // Refused by the share mode of the handle held, which Wine enforces between its processes; a
    // file moved over an open one is refused access ("the target file was open and
    // ReplaceIfExists is nonzero", MS-FSCC 2.4.42 FileRenameInformation).
    EXPECT_EQ(calls.errors, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                                                ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}));
    EXPECT_EQ(AwaitRecord(calls.installer).starts, 1);
    EXPECT_EQ(HashOf(calls.installer), pinned);
}

// Setup checks a pinned main installer before the prerequisite runs, so that the check, as long
// as the file is large, does not lengthen the pause between the two: the file checked then is the
// one started, held all the while, and not read again.
class OpensCounted : public SystemCalls {
  public:
    int opens = 0;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        ++opens;
        return SystemCalls::OpenExisting(path, access, share, flags, file);
    }
};

TEST(PinnedStart, AFileHeldAheadIsStartedAsCheckedThenAndHeldTillThen) {
    TempDir dir(L"Kit");
    const std::wstring installer = Placed(dir, L"Install.exe", L"StandIn.exe");
    const auto pinned = HashOf(installer);
    ASSERT_TRUE(pinned);

    OpensCounted calls;
    Win32Platform platform(calls);
    platform.HoldProgramFile(installer, *pinned);
    const int opensToHold = calls.opens;
    const std::wstring tool = e2e::BinDir() + L"\\Replace.exe";
    EXPECT_EQ(e2e::RunProgram(tool, L"write \"" + installer + L"\"").exitCode,
              DWORD{ERROR_SHARING_VIOLATION});
    const auto started = platform.StartProgramFile(installer, pinned);

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(calls.opens, opensToHold) << "opened again to be checked again";
    EXPECT_EQ(AwaitRecord(installer).starts, 1);
}

// Windows refuses to rename a folder while a handle that does not share delete is open on it
// ("CreateFileW function", FILE_SHARE_DELETE), a handle with access to its data, that is, since
// only such a handle takes part in sharing ("Algorithm to Check Sharing Access to an Existing
// Stream or Directory", MS-FSA 2.1.5.1.2.2). Wine renames a folder whatever is open on it. This
// platform plays Windows' answer: between the check and the start it renames the installer's
// folder away, as another program would, and puts a folder with another program in its place,
// unless a handle it gave out is still open on that folder in that way.
class FolderSwappedBeforeTheStart : public SystemCalls {
  public:
    std::wstring folder, other;
    bool refused = false;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        const DWORD error = SystemCalls::OpenExisting(path, access, share, flags, file);
        constexpr DWORD DataAccess =
            FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE;
        if (error == 0 && (access & DataAccess) != 0 && (share & FILE_SHARE_DELETE) == 0) {
            holding_.push_back(file.get());
        }
        return error;
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        refused = Held(folder);
        if (!refused) {
            ::MoveFileExW(folder.c_str(), (folder + L" away").c_str(), 0);
            ::CreateDirectoryW(folder.c_str(), nullptr);
            ::CopyFileW(other.c_str(), (folder + L"\\msttss22L.exe").c_str(), FALSE);
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }

  private:
    // Whether one of those handles is still open on the folder.
    bool Held(const std::wstring& path) const {
        for (const HANDLE handle : holding_) {
            std::wstring name(32768, L'\0');
            name.resize(::GetFinalPathNameByHandleW(handle, name.data(),
                                                    static_cast<DWORD>(name.size()), 0));
            if (!name.empty() && SameFileName(PlainPath(name), path)) {
                return true;
            }
        }
        return false;
    }
    std::vector<HANDLE> holding_;
};

TEST(PinnedStart, NoFolderOnTheWayCanBeSwappedBetweenTheCheckAndTheStart) {
    TempDir dir(L"Downloads");
    FolderSwappedBeforeTheStart calls;
    calls.folder = dir.Path() + L"\\Kit";
    calls.other = Placed(dir, L"Other.exe", L"Replace.exe");
    const std::wstring installer = Placed(dir, L"Kit\\msttss22L.exe", L"StandIn.exe");

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(installer, HashOf(installer));

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_TRUE(calls.refused) << "the installer's folder was not held at the start";
    EXPECT_EQ(AwaitRecord(installer).starts, 1);
}

// A junction or symbolic link on the installer's way can be pointed elsewhere between the check
// and the start, with no file or folder it led to touched. Wine makes no such link; this
// platform plays one: as Setup checks the installer, its path leads to the kit's file elsewhere
// (opening it opens that one, as Windows' would through the link), and by the start the link
// leads to a folder with another program of that name (the path, opened as it is).
class LinkPointedElsewhere : public SystemCalls {
  public:
    std::wstring throughLink, linkedTo;

  protected:
    DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, DWORD flags,
                       UniqueFile& file) override {
        const bool linked = path == throughLink;
        return SystemCalls::OpenExisting(linked ? linkedTo.c_str() : path, access, share, flags,
                                         file);
    }
};

TEST(PinnedStart, StartsTheFileCheckedWhereverALinkOnItsWayLeadsMeanwhile) {
    TempDir dir(L"Downloads");
    LinkPointedElsewhere calls;
    calls.throughLink = Placed(dir, L"Link\\msttss22L.exe", L"Replace.exe");
    calls.linkedTo = Placed(dir, L"Kit\\msttss22L.exe", L"StandIn.exe");

    Win32Platform platform(calls);
    const auto started = platform.StartProgramFile(calls.throughLink, HashOf(calls.linkedTo));

    ASSERT_EQ(started.outcome, Platform::FileStart::Started);
    EXPECT_EQ(AwaitRecord(calls.linkedTo).starts, 1);
}

// --- the form of the path Windows is asked about ---

// Records what the file test and the start ask Windows, and answers as for a file that is not
// there: Wine takes any form of a path, so only what is passed shows the form.
class PathsAsked : public SystemCalls {
  public:
    std::vector<std::wstring> attributes, applications, commandLines;

  protected:
    DWORD QueryAttributes(const wchar_t* path, DWORD& error) override {
        attributes.emplace_back(path);
        error = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine, const wchar_t*,
                        DWORD, PROCESS_INFORMATION&) override {
        applications.emplace_back(application);
        commandLines.push_back(commandLine);
        return ERROR_FILE_NOT_FOUND;
    }
};

struct PathRow {
    const char* name;
    std::wstring path;
    std::wstring asked; // what Windows is to be given as the file's name
};

class PathForm : public ::testing::TestWithParam<PathRow> {};

TEST_P(PathForm, FileTestAndStartNameTheFileInAFormWindowsTakes) {
    PathsAsked calls;
    Win32Platform platform(calls);
    EXPECT_EQ(platform.FileExists(GetParam().path), false);
    EXPECT_EQ(platform.StartProgramFile(GetParam().path, std::nullopt).outcome,
              Platform::FileStart::NotStarted);

    EXPECT_EQ(calls.attributes, std::vector<std::wstring>{GetParam().asked});
    EXPECT_EQ(calls.applications, std::vector<std::wstring>{GetParam().asked});
    // The program reads its own command line: the path there is as Setup built it.
    EXPECT_EQ(calls.commandLines, std::vector<std::wstring>{L"\"" + GetParam().path + L"\""});
}

const std::wstring DeepFolder = L"C:\\" + std::wstring(150, L'k') + L"\\" + std::wstring(150, L'k');

INSTANTIATE_TEST_SUITE_P(Paths, PathForm,
                         ::testing::Values(PathRow{"Short", L"C:\\Kit\\Install.exe",
                                                   L"C:\\Kit\\Install.exe"},
                                           PathRow{"PastMaxPath", DeepFolder + L"\\Install.exe",
                                                   L"\\\\?\\" + DeepFolder + L"\\Install.exe"}),
                         testing::RowName());

// --- a current folder past MAX_PATH ---

// With long paths enabled SetCurrentDirectoryW takes a folder past MAX_PATH, but "setting a
// current directory longer than MAX_PATH causes CreateProcessW to fail" ("SetCurrentDirectory
// function", Microsoft Learn): the folder with its trailing backslash must fit in MAX_PATH - 1
// characters. Wine starts the program all the same.
class CurrentFolderLimit : public SystemCalls {
  protected:
    DWORD LaunchProcess(const wchar_t* application, std::wstring& commandLine,
                        const wchar_t* currentDirectory, DWORD creationFlags,
                        PROCESS_INFORMATION& info) override {
        std::wstring folder = currentDirectory != nullptr ? currentDirectory : CurrentFolder();
        if (folder.back() != L'\\') {
            folder += L'\\';
        }
        if (folder.size() > MAX_PATH - 1) {
            return ERROR_DIRECTORY;
        }
        return SystemCalls::LaunchProcess(application, commandLine, currentDirectory, creationFlags,
                                          info);
    }
};

// Restores the current folder when it goes.
class RestoreCurrentFolder {
  public:
    RestoreCurrentFolder() : saved_(CurrentFolder()) {}
    ~RestoreCurrentFolder() { ::SetCurrentDirectoryW(saved_.c_str()); }
    RestoreCurrentFolder(const RestoreCurrentFolder&) = delete;
    RestoreCurrentFolder& operator=(const RestoreCurrentFolder&) = delete;

  private:
    std::wstring saved_;
};

std::wstring LongForm(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    full.resize(::GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size())));
    return full;
}

TEST(StartFromALongCurrentFolder, StartsTheProgramInThatFolder) {
    TempDir dir(L"Kit");
    std::wstring relative = std::wstring(60, L'k');
    while (dir.Path().size() + 1 + relative.size() < MAX_PATH + 40) {
        relative += L"\\" + std::wstring(60, L'k');
    }
    const std::wstring deep = dir.Path() + L"\\" + relative;
    dir.Make(relative + L"\\x"); // the folders on the way
    const std::wstring installer = Placed(dir, L"Install.exe", L"StandIn.exe");
    RestoreCurrentFolder restore;
    ASSERT_TRUE(::SetCurrentDirectoryW(deep.c_str()));

    CurrentFolderLimit calls;
    Win32Platform platform(calls);
    ASSERT_EQ(platform.StartProgramFile(installer, std::nullopt).outcome,
              Platform::FileStart::Started)
        << "the start was refused its folder";
    const StandInRecord record = AwaitRecord(installer);
    ASSERT_EQ(record.starts, 1);
    EXPECT_TRUE(SameFileName(LongForm(record.folder), deep)) << e2e::Utf8(record.folder);
}

} // namespace
} // namespace tolvanex::platform_tests
