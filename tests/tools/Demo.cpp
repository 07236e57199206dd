// Shows what Tolvakey and Setup do, with stand-ins for Tolvanex and the installers: prints the
// clipboard, the programs started and every message box, as a user would meet them.
#include "WinKit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace tolvanex::e2e;

namespace {

// Prints one line to standard output, converted to UTF-8.
void Say(const std::wstring& text) {
    std::printf("%s\n", Utf8(text).c_str());
}

std::wstring Quoted(const std::optional<std::wstring>& text) {
    return text ? L"\"" + *text + L"\"" : L"(no text)";
}

// Lowercase hex bytes, each separated by one space, e.g. "hi" gives "68 69"; a missing value gives
// "(none)" and an empty one gives an empty string.
std::wstring Hex(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return L"(none)";
    }
    std::wstring out;
    // Four cells fit two hex digits, a space and the terminator exactly.
    wchar_t cell[4];
    for (const unsigned char byte : *bytes) {
        std::swprintf(cell, 4, L"%02x ", byte);
        out += cell;
    }
    // Drops the trailing space; an empty result is returned as it is.
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

void SayBoxes(const RunResult& run) {
    for (const Box& box : run.boxes) {
        std::wstring buttons;
        for (const auto& button : box.buttons) {
            buttons += L"[" + button + L"]";
        }
        Say(L"      message box \"" + box.title + L"\": \"" + box.text + L"\" " +
            (box.hasIcon ? L"with warning icon " : L"without icon ") + buttons);
    }
}

// Signed difference in seconds to three decimals, e.g. from 1000 to 3250 gives "+2.250 s". Going
// through double lets a `to` earlier than `from` come out negative instead of wrapping around as
// unsigned.
std::wstring Seconds(std::uint64_t from, std::uint64_t to) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%+.3f s",
                  (static_cast<double>(to) - static_cast<double>(from)) / 1000.0);
    return text;
}

void DemoTolvakey() {
    TempDir dir(L"Tolvanex");
    const std::wstring launcher = dir.Make(L"Tolvakey.exe");
    const std::wstring application = dir.Make(L"Tolvanex.exe");
    CopyProgram(L"Tolvakey.exe", launcher);
    CopyProgram(L"StandIn.exe", application);
    WriteText(application + L".ms", "600000");
    SetClipboard(L"(what the user copied before)");

    Say(L"== Tolvakey, in " + dir.Path() + L", beside a stand-in Tolvanex.exe");
    // Rows with two numbers, one number, blanks and a tab among letters, non-ASCII letters, and no
    // arguments at all.
    for (const std::wstring arguments : {L"3 1", L"7", L"  a \t b c", L"\u00E9t\u00E9 2", L""}) {
        const int before = ProcessesOf(application);
        const RunResult run = RunProgram(launcher, arguments, dir.Path());
        Say(L"  Tolvakey.exe " + arguments + L"   -> exit status " + std::to_wstring(run.exitCode));
        SayBoxes(run);
        // A start is detected by the count of Tolvanex processes rising over the run; with no rise
        // and exit status 0, the copy started by an earlier row is still running.
        if (ProcessesOf(application) > before) {
            const StandInRecord started = AwaitRecord(application);
            Say(L"      started Tolvanex: command line \"" + started.commandLine + L"\"");
        } else if (run.exitCode == 0) {
            Say(L"      Tolvanex already running: not started again");
        }
        // CF_TEXT is shown as hex bytes so that the ANSI form of non-ASCII text can be compared
        // with the Unicode text.
        Say(L"      clipboard: " + Quoted(ClipboardUnicode()) + L"   CF_TEXT bytes: " +
            Hex(ClipboardAnsi()));
    }
}

// A folder of installation files for one Setup run: which installers it holds, how long the
// prerequisite runs, and whether it hands on to a helper (as a self-extracting archive hands on
// to the real installer) that runs for helperMs. With builtWithKit, Setup is the one built to
// start only the stand-ins of the test kit (pinned-kit), whose installers the folder holds, but
// for an Install.exe that is another program when mainInstallerReplaced.
struct Kit {
    // Aggregate order matters: main fills these fields by position, title first.
    const wchar_t* title;
    bool prerequisite, mainInstaller;
    unsigned prerequisiteMs;
    unsigned helperMs = 0; // 0: no helper
    bool builtWithKit = false;
    bool mainInstallerReplaced = false;
};

// The folder name holds non-ASCII letters.
void DemoSetup(const Kit& kit) {
    TempDir dir(L"Tolvanex Kit \u00E4\u00F6");
    const std::wstring setup = dir.Make(L"Setup.exe");
    const std::wstring first = dir.Make(L"msttss22L.exe");
    const std::wstring helper = dir.Make(L"unpacked\\Helper.exe");
    const std::wstring second = dir.Make(L"Install.exe");
    // An empty prefix makes CopyProgram take the bare program names.
    const std::wstring from = kit.builtWithKit ? PinnedKit : L"";
    CopyProgram(from + L"Setup.exe", setup);
    if (kit.prerequisite) {
        CopyProgram(from + (kit.builtWithKit ? L"msttss22L.exe" : L"StandIn.exe"), first);
        WriteText(first + L".ms", std::to_string(kit.prerequisiteMs));
    }
    if (kit.helperMs != 0) {
        WriteText(first + L".child", Utf8(helper));
        CopyProgram(L"StandIn.exe", helper);
        WriteText(helper + L".ms", std::to_string(kit.helperMs));
    }
    if (kit.mainInstaller) {
        const bool kits = kit.builtWithKit && !kit.mainInstallerReplaced;
        CopyProgram(kits ? from + L"Install.exe" : L"StandIn.exe", second);
    }

    Say(std::wstring(L"== Setup: ") + kit.title);
    Say(L"  folder: " + dir.Path());
    const RunResult run = RunProgram(setup, L"", L"C:\\");
    const StandInRecord one = ReadRecord(first);
    const StandInRecord help = ReadRecord(helper);
    const StandInRecord two = kit.mainInstaller ? AwaitRecord(second, 3000) : StandInRecord{};

    std::vector<std::pair<std::uint64_t, std::wstring>> events{
        {run.startMs, L"Setup.exe started, from C:\\"},
        {run.endMs, L"Setup.exe ended, exit status " + std::to_wstring(run.exitCode)}};
    // Its start and its end, or that it still runs when Setup ends.
    const auto lifetime = [&](const StandInRecord& record, const std::wstring& name) {
        if (record.startMs) {
            events.emplace_back(*record.startMs, name + L" started in \"" + record.folder + L"\"");
            // A process with no end record gets Setup's end time, so it sorts at that point and is
            // labelled still running.
            events.emplace_back(record.endMs.value_or(run.endMs),
                                name + (record.endMs ? L" ended" : L" still running"));
        }
    };
    lifetime(one, L"msttss22L.exe");
    lifetime(help, L"its helper");
    if (two.startMs) {
        std::wstring line = L"Install.exe started in \"" + two.folder + L"\"";
        // The gap is measured from the helper's end when it has one, otherwise from the
        // prerequisite's. For example, an end at 2000 and a start at 2150 give "+0.150 s after
        // msttss22L.exe ended".
        const auto& last = help.endMs ? help : one;
        if (last.endMs) {
            line += L", " + Seconds(*last.endMs, *two.startMs) + L" after " +
                    (help.endMs ? L"the helper" : L"msttss22L.exe") + L" ended";
        }
        events.emplace_back(*two.startMs, line);
    }
    // A stable sort keeps insertion order for equal times, so "Setup.exe ended" stays before any
    // "still running" line stamped with the same time.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [when, what] : events) {
        // Every time is shown relative to Setup's start.
        Say(L"  " + Seconds(run.startMs, when) + L"  " + what);
    }
    SayBoxes(run);
}

} // namespace

int main() {
    DemoTolvakey();
    // Fields are filled by position: title, prerequisite, mainInstaller, prerequisiteMs, then
    // optionally helperMs, builtWithKit, mainInstallerReplaced.
    DemoSetup({L"both installers present, the prerequisite takes 2 s", true, true, 2000});
    DemoSetup({L"the prerequisite hands on to a helper of 3 s and ends: Setup waits for the helper",
               true, true, 200, 3000});
    DemoSetup({L"the prerequisite takes 13 s: Setup goes on after 10 s", true, true, 13000});
    DemoSetup({L"the prerequisite is missing", false, true, 0});
    DemoSetup({L"both installers are missing", false, false, 0});
    DemoSetup({L"built with its kit, beside the kit's installers", true, true, 200, 0, true});
    DemoSetup({L"built with its kit, Install.exe replaced by another program: not started", true,
               true, 200, 0, true, true});
    return 0;
}
