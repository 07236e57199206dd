/*
 * Table-driven tests check the launcher against a FakePlatform whose fields set the command-line
 * tail, the process list, failed starts and a busy clipboard, and whose effects list records, in
 * order, what the launcher did. SplitCommandLine is expected to fill the shared globals ArgList
 * and ArgCount and also return a copy of the list. IsProcessRunning compares whole names without
 * regard to case and counts only the caller's own session. PutOnClipboard retries a busy clipboard
 * for about a second on the fake's clock. Main joins these steps and returns a status that each
 * run row checks along with the recorded effects.
 */
#include "Launcher.h"
#include "FakePlatform.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace tolvanex::launcher {
namespace {

using testing::FakePlatform;
using testing::FakeProcess;
using Words = std::vector<std::wstring>;
using Processes = std::vector<FakeProcess>;

// --- splitting the command line ---

struct SplitRow {
    const char* name;
    std::wstring line;
    // Word limit passed to the split: words past it are dropped, and a negative value is expected
    // to throw.
    int maxArgs;
    Words expected; // the arguments at 1..ArgCount
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitCommandLineTest, FillsArgListAndArgCount) {
    const SplitRow& row = GetParam();
    FakePlatform platform;
    platform.commandLineTail = row.line;
    const Words copy = SplitCommandLine(platform, row.maxArgs);

    // ArgList holds an empty element ahead of the words, so the expectation is built as {L""}
    // followed by the row's words, while ArgCount counts only the words.
    Words expectedList{L""};
    expectedList.insert(expectedList.end(), row.expected.begin(), row.expected.end());
    // ArgCount is a std::int16_t, which is why the overflow test below stops at 32767 words.
    EXPECT_EQ(ArgCount, static_cast<std::int16_t>(row.expected.size()));
    EXPECT_EQ(ArgList, expectedList);
    // The returned copy must equal the globals, not just the global state.
    EXPECT_EQ(copy, expectedList);
}

// Only blanks and tabs separate words: quotes, CR and LF stay inside words, and a maximum of 1
// keeps the first word whole rather than cutting it.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineTest,
    ::testing::Values(
        SplitRow{"Empty", L"", 2, {}}, SplitRow{"BlanksAndTabsOnly", L"  \t \t  ", 2, {}},
        SplitRow{"OneWord", L"3", 2, {L"3"}}, SplitRow{"TwoWords", L"3 1", 2, {L"3", L"1"}},
        SplitRow{"RunsOfSeparators", L" \t 3 \t\t  1\t ", 2, {L"3", L"1"}},
        SplitRow{"MoreWordsThanTheMaximum", L"a b c d", 2, {L"a", L"b"}},
        SplitRow{"MaximumZero", L"a b", 0, {}},
        SplitRow{"MaximumOneKeepsWholeFirstWord", L"abc def", 1, {L"abc"}},
        SplitRow{"DefaultMaximumIsTen",
                 L"1 2 3 4 5 6 7 8 9 10 11 12",
                 DefaultMaxArgs,
                 {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10"}},
        SplitRow{
            "QuotesAreOrdinaryCharacters", L"\"two words\" x", 10, {L"\"two", L"words\"", L"x"}},
        SplitRow{"LineBreaksBelongToArguments", L"a\r\nb c", 10, {L"a\r\nb", L"c"}},
        SplitRow{"LettersOutsideAscii",
                 L"\u00E9t\u00E9 \u65E5\u672C",
                 2,
                 {L"\u00E9t\u00E9", L"\u65E5\u672C"}}),
    testing::RowName());

// ArgList and ArgCount are globals, so a second split must replace what the first left rather than
// add to it: three words followed by one word leaves a count of 1.
TEST(SplitCommandLine, CallsDoNotCarryOverArguments) {
    FakePlatform platform;
    platform.commandLineTail = L"a b c";
    SplitCommandLine(platform, 10);
    platform.commandLineTail = L"z";
    SplitCommandLine(platform, 10);
    EXPECT_EQ(ArgCount, 1);
    EXPECT_EQ(ArgList, (Words{L"", L"z"}));
}

// -1 is rejected with std::invalid_argument instead of being treated as zero.
TEST(SplitCommandLine, RejectsNegativeMaximum) {
    FakePlatform platform;
    platform.commandLineTail = L"a";
    EXPECT_THROW(SplitCommandLine(platform, -1), std::invalid_argument);
}

// 32768 copies of "a " make one word more than a std::int16_t count can hold (at most 32767), so
// std::overflow_error is expected; dropping the first "a " leaves exactly 32767, which fits. The
// maximum of 40000 sits above both so the word limit does not cut the list first.
TEST(SplitCommandLine, OverflowsPast32767Arguments) {
    FakePlatform platform;
    std::wstring line;
    for (int i = 0; i < 32768; ++i) {
        line += L"a ";
    }
    platform.commandLineTail = line;
    EXPECT_THROW(SplitCommandLine(platform, 40000), std::overflow_error);
    platform.commandLineTail = line.substr(2);
    SplitCommandLine(platform, 40000);
    EXPECT_EQ(ArgCount, 32767);
}

// --- the process search ---

struct MatchRow {
    const char* name;
    std::wstring running;
    bool matches;
};

class IsProcessRunningTest : public ::testing::TestWithParam<MatchRow> {};

// A process matches only if its whole name equals the searched one apart from letter case, so
// longer, prefixed, shortened and other-extension names all miss, as does an empty name.
TEST_P(IsProcessRunningTest, ComparesWholeNameIgnoringCase) {
    FakePlatform platform;
    platform.processes =
        Processes{L"System", L"explorer.exe", GetParam().running.c_str(), L"svchost.exe"};
    EXPECT_EQ(IsProcessRunning(platform, L"Tolvanex.exe"), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Names, IsProcessRunningTest,
                         ::testing::Values(MatchRow{"Exact", L"Tolvanex.exe", true},
                                           MatchRow{"Capitals", L"TOLVANEX.EXE", true},
                                           MatchRow{"LowerCase", L"tolvanex.exe", true},
                                           MatchRow{"MixedCase", L"tOLvAnEx.ExE", true},
                                           MatchRow{"LongerName", L"Tolvanex.exe.exe", false},
                                           MatchRow{"CharactersBefore", L"MyTolvanex.exe", false},
                                           MatchRow{"OtherExtension", L"Tolvanex.com", false},
                                           MatchRow{"WithoutExtension", L"Tolvanex", false},
                                           MatchRow{"Prefix", L"Tolvanex.ex", false},
                                           MatchRow{"EmptyName", L"", false}),
                         testing::RowName());

// Each logon session has its own clipboard: only a Tolvanex of Tolvakey's own session reads it.
struct SessionRow {
    const char* name;
    // std::nullopt means the own session is unknown, and then a matching process in any session
    // counts.
    std::optional<SessionId> ownSession;
    Processes processes;
    bool running;
};

class IsProcessRunningSessions : public ::testing::TestWithParam<SessionRow> {};

TEST_P(IsProcessRunningSessions, CountsOnlyTheOwnSession) {
    FakePlatform platform;
    platform.ownSession = GetParam().ownSession;
    platform.processes = GetParam().processes;
    EXPECT_EQ(IsProcessRunning(platform, L"Tolvanex.exe"), GetParam().running);
}

// Session 0 does not count when the own session is 1, and a match in another session listed first
// does not hide a later match in the own session.
INSTANTIATE_TEST_SUITE_P(
    Sessions, IsProcessRunningSessions,
    ::testing::Values(
        SessionRow{"OwnSession", 2, {{L"explorer.exe", 2}, {L"Tolvanex.exe", 2}}, true},
        SessionRow{
            "AnotherUsersSessionOnly", 2, {{L"Tolvanex.exe", 1}, {L"Tolvanex.exe", 3}}, false},
        SessionRow{"ServicesSession", 1, {{L"Tolvanex.exe", 0}}, false},
        SessionRow{
            "AnotherSessionListedFirst", 2, {{L"Tolvanex.exe", 1}, {L"TOLVANEX.EXE", 2}}, true},
        SessionRow{"OwnSessionUnknownAnyCounts", std::nullopt, {{L"Tolvanex.exe", 3}}, true},
        SessionRow{
            "OtherNameInOwnSession", 2, {{L"Tolvanex.exe", 1}, {L"Tolvanex.com", 2}}, false}),
    testing::RowName());

// Resetting processes makes the process list unobtainable; the search then answers false instead
// of failing.
TEST(IsProcessRunning, FailedProcessListCountsAsNotRunning) {
    FakePlatform platform;
    platform.processes.reset();
    EXPECT_FALSE(IsProcessRunning(platform, L"Tolvanex.exe"));
}

// --- the whole run ---

struct RunRow {
    const char* name;
    std::wstring line;
    // Left empty, the fake cannot produce a process list.
    std::optional<Processes> processes; // empty: the process list cannot be taken
    bool startFails;
    // Number of clipboard opens the fake refuses as busy; INT_MAX keeps the clipboard busy for the
    // whole wait.
    int clipboardBusyOpens;
    // expected
    int status;
    Words effects;
};

// Effect recorded for starting the program; the same command line without "start " is what the
// unstartable set is keyed on.
const std::wstring Started = L"start Tolvanex.exe /h";
const std::wstring Listed = L"list processes";

class MainTest : public ::testing::TestWithParam<RunRow> {};

TEST_P(MainTest, HandsTheCommandOver) {
    const RunRow& row = GetParam();
    FakePlatform platform;
    platform.commandLineTail = row.line;
    platform.processes = row.processes;
    if (row.startFails) {
        // Listing this command line as unstartable makes the start fail.
        platform.unstartable.insert(L"Tolvanex.exe /h");
    }
    platform.clipboardBusyOpens = row.clipboardBusyOpens;

    EXPECT_EQ(Main(platform), row.status);
    EXPECT_EQ(platform.effects, row.effects);
    // Emptied first, so that the command is all the clipboard holds and this program owns it.
    EXPECT_EQ(platform.clipboardEmpties, row.status == ClipboardUnavailable ? 0 : 1);
    // Every run, failed or not, must leave the clipboard closed.
    EXPECT_FALSE(platform.clipboardOpen);
}

const Processes NotRunning{L"explorer.exe"};
const Processes Running{L"explorer.exe", L"TOLVANEX.EXE"};
// The only match sits in session 7, which the run does not treat as its own, so the program is
// still started.
const Processes RunningForAnotherUser{L"explorer.exe", {L"Tolvanex.exe", 7}};

// The clipboard text is the prefix followed by the first two words, with 0 for a missing second
// word and any third word dropped. A start is recorded only when the program is not found running.
// A failed start still sets the clipboard and gives ApplicationNotStarted, while a clipboard that
// stays busy gives ClipboardUnavailable, which takes precedence over a failed start.
INSTANTIATE_TEST_SUITE_P(Runs, MainTest,
                         ::testing::Values(RunRow{"OneArgumentNotRunning",
                                                  L"3",
                                                  NotRunning,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, Started, L"clipboard /\u00E0 3 0"}},
                                           RunRow{"TwoArgumentsRunning",
                                                  L"3 1",
                                                  Running,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, L"clipboard /\u00E0 3 1"}},
                                           RunRow{"SecondArgumentZero",
                                                  L"3 0",
                                                  Running,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, L"clipboard /\u00E0 3 0"}},
                                           RunRow{"ThirdArgumentIgnored",
                                                  L"\t a  b c ",
                                                  Running,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, L"clipboard /\u00E0 a b"}},
                                           RunRow{"ProcessListFails",
                                                  L"3 1",
                                                  std::nullopt,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, Started, L"clipboard /\u00E0 3 1"}},
                                           RunRow{"RunningOnlyInAnotherSession",
                                                  L"3 1",
                                                  RunningForAnotherUser,
                                                  false,
                                                  0,
                                                  HandedOver,
                                                  {Listed, Started, L"clipboard /\u00E0 3 1"}},
                                           RunRow{"StartFailsClipboardStillSet",
                                                  L"3 1",
                                                  NotRunning,
                                                  true,
                                                  0,
                                                  ApplicationNotStarted,
                                                  {Listed, Started, L"clipboard /\u00E0 3 1"}},
                                           RunRow{"StartAndClipboardFail",
                                                  L"3 1",
                                                  NotRunning,
                                                  true,
                                                  INT_MAX,
                                                  ClipboardUnavailable,
                                                  {Listed, Started}},
                                           RunRow{"ClipboardBusyForAMoment",
                                                  L"3 1",
                                                  Running,
                                                  false,
                                                  30,
                                                  HandedOver,
                                                  {Listed, L"clipboard /\u00E0 3 1"}},
                                           RunRow{"ClipboardHeldForGood",
                                                  L"3 1",
                                                  Running,
                                                  false,
                                                  INT_MAX,
                                                  ClipboardUnavailable,
                                                  {Listed}}),
                         testing::RowName());

// With no words, only the warning box is shown: the clipboard keeps its earlier text and is never
// opened.
TEST(Main, NoArgumentsWarnsAndDoesNothingElse) {
    // A line of blanks and tabs counts as no arguments as well.
    for (const std::wstring line : {L"", L"  \t  "}) {
        FakePlatform platform;
        platform.commandLineTail = line;
        platform.clipboard = L"earlier";
        EXPECT_EQ(Main(platform), InvalidArguments);
        ASSERT_EQ(platform.boxes.size(), 1u);
        EXPECT_EQ(platform.boxes[0].text, L"Invalid command line arguments for Hotkey Zipstarter");
        EXPECT_EQ(platform.boxes[0].title, L"Hotkey Zipstart");
        EXPECT_EQ(platform.boxes[0].flags, 0x30u);
        EXPECT_EQ(platform.effects, Words{L"box Hotkey Zipstart"});
        EXPECT_EQ(platform.clipboard, L"earlier");
        EXPECT_EQ(platform.clipboardOpens, 0);
    }
}

// When listing throws, Main treats it as not running: it starts the program and fills the missing
// second word with 0.
TEST(Main, FailingProcessSearchCountsAsNotRunning) {
    FakePlatform platform;
    platform.commandLineTail = L"7";
    platform.processListThrows = true;
    EXPECT_EQ(Main(platform), HandedOver);
    EXPECT_EQ(platform.effects, (Words{Listed, Started, L"clipboard /\u00E0 7 0"}));
}

// --- the clipboard ---

TEST(PutOnClipboard, EmptyFailingStillSetsTheText) {
    // A failure to empty the clipboard does not stop the text being set, and the call still
    // reports success.
    FakePlatform platform;
    platform.clipboard = L"old";
    platform.clipboardEmptyFails = true;
    EXPECT_TRUE(PutOnClipboard(platform, L"/\u00E0 1 2"));
    EXPECT_EQ(platform.clipboard, L"/\u00E0 1 2");
}

// A failing set makes PutOnClipboard return false, yet the clipboard is still closed afterwards.
TEST(PutOnClipboard, SetFailingIsReported) {
    FakePlatform platform;
    platform.clipboardSetFails = true;
    EXPECT_FALSE(PutOnClipboard(platform, L"x"));
    EXPECT_FALSE(platform.clipboardOpen);
}

// nowMs is the fake's clock, moved on by the waits between tries: a clipboard that never frees
// makes the call give up after between 1000 and 1100 ms.
TEST(PutOnClipboard, WaitsAboutASecondForABusyClipboard) {
    FakePlatform held;
    held.clipboardBusyOpens = INT_MAX;
    EXPECT_FALSE(PutOnClipboard(held, L"x"));
    EXPECT_GE(held.nowMs, 1000u);
    EXPECT_LT(held.nowMs, 1100u);

    // Let go just before the second is up: the text still gets there.
    FakePlatform late;
    // Refusing 95 opens still lets a later open succeed within the second, so the retries must fit
    // at least 96 tries into the wait.
    late.clipboardBusyOpens = 95;
    EXPECT_TRUE(PutOnClipboard(late, L"x"));
    EXPECT_EQ(late.clipboard, L"x");
}

} // namespace
} // namespace tolvanex::launcher
