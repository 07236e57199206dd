/*
 * Tests for the setup routines that resolve the install folder, run the two installers in order
 * and pause, each run against a FakePlatform. The fake answers the code's questions from fields
 * set per case and records every call as a short word in effects, every message box in boxes, and
 * time on a fake millisecond clock. Parameterized suites feed one row per case, and each row is
 * compared against the recorded effects, box texts, return status and clock. Each test builds its
 * own platform, but ResolveInstallDir writes the shared InstallDir.
 */
#include "Setup.h"
#include "BuildSettings.h"
#include "FakePlatform.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvanex::setup {
namespace {

using testing::FakePlatform;
using Words = std::vector<std::wstring>;

// Builds the expected body of a help message, the given lead text followed by SupportEmail and "
// for assistance.", so that rows compare whole box texts.
std::wstring Support(const wchar_t* lead) {
    return std::wstring(lead) + SupportEmail + L" for assistance.";
}

// --- the installation folder ---

struct ResolveRow {
    const char* name;
    // The folder the fake reports for the program; std::nullopt makes it report none at all, which
    // the "Unavailable" row shows must fail.
    std::optional<std::wstring> directory;
    bool resolved;
    std::wstring installDir;  // when resolved
    std::wstring fatalSuffix; // what the fatal message shows after the colon otherwise
};

class ResolveInstallDirTest : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(ResolveInstallDirTest, AppendsOneBackslashOrReportsFatally) {
    const ResolveRow& row = GetParam();
    FakePlatform platform;
    platform.programDirectory = row.directory;
    // InstallDir is seeded so a resolved row proves the call overwrote it; on failure its value is
    // not checked.
    InstallDir = L"unchanged";

    EXPECT_EQ(ResolveInstallDir(platform), row.resolved);
    if (row.resolved) {
        EXPECT_EQ(InstallDir, row.installDir);
        EXPECT_TRUE(platform.boxes.empty());
        return;
    }
    // Failure must show exactly one fatal box with only an OK button, and no other box.
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].title, L"Fatal Error");
    EXPECT_EQ(platform.boxes[0].text,
              L"FATAL ERROR assigning environment variable : " + row.fatalSuffix);
    EXPECT_EQ(platform.boxes[0].flags, MbOk);
}

// One backslash is added only when missing: "D:\\" stays as it is, while "C:\\Downloads\\Tolvanex"
// gains one. Blanks around a path are kept. Empty, blanks-only and unavailable folders all fail,
// and only the blanks-only case shows its text after the colon.
INSTANTIATE_TEST_SUITE_P(
    Directories, ResolveInstallDirTest,
    ::testing::Values(
        ResolveRow{"Plain", L"C:\\Downloads\\Tolvanex", true, L"C:\\Downloads\\Tolvanex\\", L""},
        ResolveRow{"DriveRoot", L"D:\\", true, L"D:\\", L""},
        ResolveRow{"Share", L"\\\\server\\share\\kit", true, L"\\\\server\\share\\kit\\", L""},
        ResolveRow{"BlanksKept", L" C:\\My Kit ", true, L" C:\\My Kit \\", L""},
        ResolveRow{"Empty", L"", false, L"", L""},
        ResolveRow{"BlanksOnly", L"   ", false, L"", L"   "},
        ResolveRow{"Unavailable", std::nullopt, false, L"", L""}),
    testing::RowName());

// --- the run sequence ---

const std::wstring Dir = L"C:\\Kit Folder\\";
// Dir ends in a backslash because ResolveInstallDir turns the "C:\\Kit Folder" used below into
// "C:\\Kit Folder\\", and the installers are looked up there.
const std::wstring Prerequisite = Dir + L"msttss22L.exe";
const std::wstring MainInstaller = Dir + L"Install.exe";

struct RunRow {
    const char* name;
    // Per path: true means the file exists, and std::nullopt means the existence test itself
    // fails. A path left out is absent.
    std::map<std::wstring, std::optional<bool>> files;
    // Paths whose start the fake refuses.
    std::set<std::wstring> unstartable;
    // Makes both the drive change and the directory change fail, which the last row shows RunSetup
    // ignores.
    bool changesFail;
    int status;
    Words effects;
    Words boxTexts;
};

const std::wstring EnterDir = L"directory " + Dir;
const std::wstring StartPrerequisite = L"start tree " + Prerequisite;
// The two numbers are what RunSetup passes when it waits for the prerequisite's tree; the 10000 is
// the ten-second cut checked in PausesOneSecondAfterThePrerequisitesTreeEnds.
const std::wstring WaitForTree = L"wait 100 10000";
const std::wstring StartMain = L"start file " + MainInstaller;
const std::wstring MissingPrerequisite = Support(L"Missing system file msttss22L.exe. Contact ");
const std::wstring MissingMain = Support(L"Missing system file Install.exe. Contact ");
const std::wstring InstallError = Support(L"Error installing Tolvanex with Hotkeys. Contact ");

class RunSetupTest : public ::testing::TestWithParam<RunRow> {};

TEST_P(RunSetupTest, RunsInstallersInOrder) {
    const RunRow& row = GetParam();
    FakePlatform platform;
    platform.programDirectory = L"C:\\Kit Folder";
    platform.files = row.files;
    platform.unstartable = row.unstartable;
    platform.driveChangeFails = row.changesFail;
    platform.directoryChangeFails = row.changesFail;

    // An empty Kit pins nothing, so no content is checked and no "hold" effect appears.
    EXPECT_EQ(RunSetup(platform, {}), row.status);
    EXPECT_EQ(platform.effects, row.effects);
    Words texts;
    for (const auto& box : platform.boxes) {
        texts.push_back(box.text);
        EXPECT_EQ(box.flags, MbOk);
    }
    EXPECT_EQ(texts, row.boxTexts);
    // None of these cases ends the process; only an unknown folder does.
    EXPECT_FALSE(platform.terminatedWith);
}

const std::map<std::wstring, std::optional<bool>> Both{{Prerequisite, true}, {MainInstaller, true}};

// A missing or unstartable prerequisite never stops the main installer, and only a missing one
// shows a box. A prerequisite that does not start is neither waited for nor reported. A missing
// main installer gives MainInstallerMissing, while one that fails to start or whose existence test
// fails gives InstallFailed with an error box. Failed drive and directory changes leave the
// effects exactly as in "BothPresent".
INSTANTIATE_TEST_SUITE_P(
    Cases, RunSetupTest,
    ::testing::Values(
        RunRow{"BothPresent",
               Both,
               {},
               false,
               MainInstallerStarted,
               {L"drive C", EnterDir, StartPrerequisite, WaitForTree, StartMain},
               {}},
        RunRow{"PrerequisiteMissing",
               {{MainInstaller, true}},
               {},
               false,
               MainInstallerStarted,
               {L"drive C", EnterDir, L"box Missing File", StartMain},
               {MissingPrerequisite}},
        RunRow{"PrerequisiteTestFails",
               {{Prerequisite, std::nullopt}, {MainInstaller, true}},
               {},
               false,
               MainInstallerStarted,
               {L"drive C", EnterDir, L"box Missing File", StartMain},
               {MissingPrerequisite}},
        RunRow{"BothMissing",
               {},
               {},
               false,
               MainInstallerMissing,
               {L"drive C", EnterDir, L"box Missing File", L"box Missing File"},
               {MissingPrerequisite, MissingMain}},
        RunRow{"MainInstallerMissing",
               {{Prerequisite, true}},
               {},
               false,
               MainInstallerMissing,
               {L"drive C", EnterDir, StartPrerequisite, WaitForTree, L"box Missing File"},
               {MissingMain}},
        RunRow{"PrerequisiteDoesNotStart",
               Both,
               {Prerequisite},
               false,
               MainInstallerStarted,
               {L"drive C", EnterDir, StartPrerequisite, StartMain},
               {}},
        RunRow{"MainInstallerDoesNotStart",
               Both,
               {MainInstaller},
               false,
               InstallFailed,
               {L"drive C", EnterDir, StartPrerequisite, WaitForTree, StartMain, L"box Error"},
               {InstallError}},
        RunRow{"MainInstallerTestFails",
               {{Prerequisite, true}, {MainInstaller, std::nullopt}},
               {},
               false,
               InstallFailed,
               {L"drive C", EnterDir, StartPrerequisite, WaitForTree, L"box Error"},
               {InstallError}},
        RunRow{"DriveAndDirectoryChangesFail",
               Both,
               {},
               true,
               MainInstallerStarted,
               {L"drive C", EnterDir, StartPrerequisite, WaitForTree, StartMain},
               {}}),
    testing::RowName());

// --- a kit pinned by the build ---

// Two contents, as the SHA-256 of each: the kit's own, and anything else.
Sha256 Content(std::uint8_t tag) {
    // Every byte is set to tag, so tags 1, 2 and 3 give three distinct hashes without hashing any
    // data.
    Sha256 hash{};
    hash.fill(tag);
    return hash;
}
const Sha256 PrerequisiteContent = Content(1), MainInstallerContent = Content(2),
             OtherContent = Content(3);
// The prerequisite's hash comes first and the main installer's second, as
// "OnlyTheMainInstallerPinned" shows by leaving the first empty.
const Kit Pinned{PrerequisiteContent, MainInstallerContent};

struct KitRow {
    const char* name;
    Kit kit;
    std::map<std::wstring, Sha256> contents; // a file not here cannot be read
    int status;
    Words effects;
    Words boxTexts;
    // 1500 is 500 ms for the prerequisite plus the 1000 ms pause; 0 means the prerequisite never
    // started, so there was neither a wait nor a pause.
    std::uint64_t runMs; // the prerequisite's 500 ms and the pause, or nothing
};

class PinnedKitTest : public ::testing::TestWithParam<KitRow> {};

TEST_P(PinnedKitTest, StartsOnlyTheKitsInstallers) {
    const KitRow& row = GetParam();
    FakePlatform platform;
    platform.programDirectory = L"C:\\Kit Folder";
    // Both files exist in every row; only their readable contents vary, so every outcome comes
    // from the hash check.
    platform.files = Both;
    platform.contents = row.contents;

    EXPECT_EQ(RunSetup(platform, row.kit), row.status);
    EXPECT_EQ(platform.effects, row.effects);
    Words texts;
    for (const auto& box : platform.boxes) {
        texts.push_back(box.text);
    }
    EXPECT_EQ(texts, row.boxTexts);
    // The clock shows whether the prerequisite was waited for and the pause happened, which
    // effects alone do not show.
    EXPECT_EQ(platform.nowMs, row.runMs);
}

const Words Prefix{L"drive C", EnterDir};
// A pinned main installer is checked before the prerequisite starts.
const std::wstring HoldMain = L"hold " + MainInstaller;
Words Then(Words words) {
    // Every run first changes to drive C and enters Dir, so rows list only what follows.
    words.insert(words.begin(), Prefix.begin(), Prefix.end());
    return words;
}

// A file that cannot be read counts as not the kit's, the same as one with other content, and
// either is reported as missing. The main installer is held whenever it is pinned, even when only
// it is pinned. A pinned main installer with other content gives MainInstallerMissing even though
// the file exists.
INSTANTIATE_TEST_SUITE_P(
    Kits, PinnedKitTest,
    ::testing::Values(
        KitRow{"TheKitsOwn",
               Pinned,
               {{Prerequisite, PrerequisiteContent}, {MainInstaller, MainInstallerContent}},
               MainInstallerStarted,
               Then({HoldMain, StartPrerequisite, WaitForTree, StartMain}),
               {},
               1500},
        // Not the kit's prerequisite: treated as missing, so no wait and no pause.
        KitRow{"PrerequisiteNotTheKits",
               Pinned,
               {{Prerequisite, OtherContent}, {MainInstaller, MainInstallerContent}},
               MainInstallerStarted,
               Then({HoldMain, L"box Missing File", StartMain}),
               {MissingPrerequisite},
               0},
        KitRow{"MainInstallerNotTheKits",
               Pinned,
               {{Prerequisite, PrerequisiteContent}, {MainInstaller, OtherContent}},
               MainInstallerMissing,
               Then({HoldMain, StartPrerequisite, WaitForTree, L"box Missing File"}),
               {MissingMain},
               1500},
        // Each pinned by the other's content: neither is the kit's.
        KitRow{"InstallersSwapped",
               Pinned,
               {{Prerequisite, MainInstallerContent}, {MainInstaller, PrerequisiteContent}},
               MainInstallerMissing,
               Then({HoldMain, L"box Missing File", L"box Missing File"}),
               {MissingPrerequisite, MissingMain},
               0},
        KitRow{"PrerequisiteUnreadable",
               Pinned,
               {{MainInstaller, MainInstallerContent}},
               MainInstallerStarted,
               Then({HoldMain, L"box Missing File", StartMain}),
               {MissingPrerequisite},
               0},
        KitRow{"MainInstallerUnreadable",
               Pinned,
               {{Prerequisite, PrerequisiteContent}},
               MainInstallerMissing,
               Then({HoldMain, StartPrerequisite, WaitForTree, L"box Missing File"}),
               {MissingMain},
               1500},
        // Without a kit, whatever lies there is started, readable or not, as always.
        KitRow{"NotPinned",
               Kit{},
               {{Prerequisite, OtherContent}},
               MainInstallerStarted,
               Then({StartPrerequisite, WaitForTree, StartMain}),
               {},
               1500},
        KitRow{"OnlyTheMainInstallerPinned",
               Kit{std::nullopt, MainInstallerContent},
               {{Prerequisite, OtherContent}, {MainInstaller, MainInstallerContent}},
               MainInstallerStarted,
               Then({HoldMain, StartPrerequisite, WaitForTree, StartMain}),
               {},
               1500}),
    testing::RowName());

// A blanks-only folder fails to resolve, so RunSetup shows the fatal box and terminates with
// InstallDirUnknown before changing drive, even though both files exist under " \\".
TEST(RunSetup, UnknownFolderTerminatesBeforeAnythingElse) {
    FakePlatform platform;
    platform.programDirectory = L" ";
    platform.files = {{L" \\msttss22L.exe", true}, {L" \\Install.exe", true}};
    EXPECT_EQ(RunSetup(platform, {}), InstallDirUnknown);
    EXPECT_EQ(platform.effects, (Words{L"box Fatal Error", L"terminate"}));
    EXPECT_EQ(platform.terminatedWith, InstallDirUnknown);
}

struct WaitRow {
    // With the fake's defaults the prerequisite's process takes 500 ms, as the kit rows' 1500
    // shows.
    std::uint64_t processRunMs, treeRunMs; // the prerequisite's process, and its last descendant
    // Whether Windows let the tree be watched: where not (Windows 7, a start through the shell),
    // the platform waits for the prerequisite's own process alone.
    bool watched;
    std::uint64_t waitedMs; // before the pause
};

TEST(RunSetup, PausesOneSecondAfterThePrerequisitesTreeEnds) {
    // Watched, the wait lasts min(treeRunMs, 10000), so 300/25000 gives 10000. Unwatched, it
    // follows the process alone, so 300/3000 gives 300 and 25000/3000 gives 10000.
    for (const WaitRow& row :
         {WaitRow{300, 300, true, 300}, WaitRow{300, 3000, true, 3000},
          WaitRow{300, 25000, true, 10000}, WaitRow{25000, 25000, true, 10000},
          WaitRow{300, 3000, false, 300}, WaitRow{25000, 3000, false, 10000}}) {
        FakePlatform platform;
        platform.programDirectory = L"C:\\Kit Folder";
        platform.files = Both;
        platform.processRunMs = row.processRunMs;
        platform.treeRunMs = row.treeRunMs;
        platform.treesWatched = row.watched;
        ASSERT_EQ(RunSetup(platform, {}), MainInstallerStarted);
        // The wait is cut at ten seconds; the pause adds one.
        EXPECT_GE(platform.nowMs, row.waitedMs + 1000) << row.treeRunMs;
        // Up to 10 ms beyond the expected time is allowed.
        EXPECT_LE(platform.nowMs, row.waitedMs + 1010) << row.treeRunMs;
    }
}

// --- the pause ---

struct PauseRow {
    const char* name;
    // Seconds since midnight at which the fake clock starts, so rows can start near the 86400
    // wrap.
    double startOfDay;
    double seconds;
    // How often a window message arrives, in ms; 0 sends none.
    std::uint64_t messageEveryMs;
    std::uint64_t minMs, maxMs; // how long the pause takes on the fake clock
    int minDispatches, maxDispatches;
};

class PauseSecondsTest : public ::testing::TestWithParam<PauseRow> {};

TEST_P(PauseSecondsTest, WaitsTheDurationWithoutSpinning) {
    const PauseRow& row = GetParam();
    FakePlatform platform;
    platform.dayStartSeconds = row.startOfDay;
    platform.messageEveryMs = row.messageEveryMs;

    PauseSeconds(platform, row.seconds);

    EXPECT_GE(platform.nowMs, row.minMs);
    EXPECT_LE(platform.nowMs, row.maxMs);
    EXPECT_GE(platform.dispatches, row.minDispatches);
    EXPECT_LE(platform.dispatches, row.maxDispatches);
    // All the time passes asleep, none in polling the clock.
    EXPECT_EQ(platform.idleMs, platform.nowMs);
}

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// "AcrossMidnight" starts at 86399.5 and still lasts 1000 ms, so the wrap at 86400 does not end
// the pause. A message every 100 ms over one second gives 10 to 12 dispatches. Zero or negative
// durations take no time and allow one dispatch, while NaN and infinity return with none. 0.0005 s
// takes exactly 1 ms. 7200 s is slept in steps with 120 to 122 dispatches, about one per minute.
INSTANTIATE_TEST_SUITE_P(
    Durations, PauseSecondsTest,
    ::testing::Values(PauseRow{"OneSecond", 36000.25, 1.0, 0, 1000, 1001, 1, 2},
                      PauseRow{"AcrossMidnight", 86399.5, 1.0, 0, 1000, 1001, 1, 3},
                      PauseRow{"JustBeforeMidnight", 86399.999, 1.0, 0, 1000, 1001, 1, 3},
                      PauseRow{"MessagesKeepBeingHandled", 36000.0, 1.0, 100, 1000, 1001, 10, 12},
                      PauseRow{"Zero", 36000.0, 0.0, 0, 0, 0, 0, 1},
                      PauseRow{"Negative", 36000.0, -5.0, 0, 0, 0, 0, 1},
                      PauseRow{"NotANumber", 36000.0, Nan, 0, 0, 0, 0, 0},
                      PauseRow{"Endless", 36000.0, Inf, 0, 0, 0, 0, 0},
                      PauseRow{"Fraction", 0.0, 0.0005, 0, 1, 1, 1, 2},
                      PauseRow{"LongWaitsInSteps", 3600.0, 7200.0, 0, 7200000, 7200001, 120, 122}),
    testing::RowName());

// Two readings of the clock in the same millisecond must compare equal: one that compared below
// the stored start would look like midnight passing, and the pause would end at once.
TEST(PauseSeconds, LastsItsDurationFromAnyMillisecond) {
    // 86398 puts the whole pause just below midnight, with start times that need many decimals,
    // where rounding between readings is most likely.
    for (const double second : {36000.0, 86398.0}) {
        for (int ms = 0; ms < 1000; ++ms) {
            FakePlatform platform;
            // Steps through each of the 1000 starting milliseconds within the chosen second.
            platform.dayStartSeconds = second + ms / 1000.0;
            PauseSeconds(platform, 1.0);
            EXPECT_GE(platform.nowMs, 1000u) << "begun at " << second << " s + " << ms << " ms";
            EXPECT_LE(platform.nowMs, 1001u) << "begun at " << second << " s + " << ms << " ms";
        }
    }
}

} // namespace
} // namespace tolvanex::setup
