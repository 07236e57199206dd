#include "Setup.h"

#include "BuildSettings.h"
#include "TimeOfDay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace tolvanex::setup {

std::wstring InstallDir;

namespace {

constexpr std::wstring_view PrerequisiteFile = L"msttss22L.exe";
constexpr std::wstring_view MainInstallerFile = L"Install.exe";
constexpr std::uint32_t PrerequisiteWaitMs = 10000;
constexpr double PauseAfterPrerequisite = 1.0;
// One wait between clock readings lasts at most this long, so any duration converts safely.
constexpr double MaxWaitMs = 60000.0;

std::wstring WithSupport(std::wstring_view lead) {
    return std::wstring(lead) + SupportEmail + L" for assistance.";
}

// An installer that is not there, or is not the kit's: Setup starts nothing it was not built to
// start.
void ReportMissing(Platform& platform, std::wstring_view file) {
    platform.ShowMessage(WithSupport(L"Missing system file " + std::wstring(file) + L". Contact "),
                         L"Missing File", MbOk);
}

bool IsBlank(std::wstring_view text) {
    return text.find_first_not_of(L' ') == text.npos;
}

} // namespace

bool ResolveInstallDir(Platform& platform) {
    const auto dir = platform.ProgramDirectory();
    if (dir && !IsBlank(*dir)) {
        InstallDir = *dir;
        if (InstallDir.back() != L'\\') {
            InstallDir += L'\\';
        }
        return true;
    }
    // Shown even when the directory cannot be had at all: then with nothing after the colon.
    const std::wstring shown = platform.ProgramDirectory().value_or(std::wstring());
    platform.ShowMessage(L"FATAL ERROR assigning environment variable : " + shown, L"Fatal Error",
                         MbOk);
    return false;
}

void PauseSeconds(Platform& platform, double seconds) {
    const double start = platform.SecondsSinceMidnight();
    // A duration that makes no finite end is a failure, and a failed pause just ends.
    if (!std::isfinite(start + seconds)) {
        return;
    }
    double now = 0;
    while (start + seconds > now) {
        now = platform.SecondsSinceMidnight();
        if (now < start) {
            now += SecondsPerDay; // passed midnight since the pause began
        }
        platform.DispatchEvents();
        // Sleep until a message comes or the time is up, rather than spin: the prerequisite
        // installer may still be running and needs the processor more.
        const double remaining = start + seconds - now;
        if (remaining > 0) {
            const double ms = std::min(std::ceil(remaining * 1000.0), MaxWaitMs);
            platform.WaitForEvents(static_cast<std::uint32_t>(ms));
        }
    }
}

int RunSetup(Platform& platform, const Kit& kit) {
    if (!ResolveInstallDir(platform)) {
        platform.Terminate(InstallDirUnknown);
        return InstallDirUnknown;
    }

    // Stage 1: the prerequisite. A step that fails is passed over; the installers are started by
    // their full paths, so a drive or directory that cannot be made current does no harm.
    platform.ChangeDrive(InstallDir.front());
    platform.ChangeDirectory(InstallDir);
    const std::wstring prerequisite = InstallDir + std::wstring(PrerequisiteFile);
    const std::wstring mainInstaller = InstallDir + std::wstring(MainInstallerFile);
    // The check of a pinned main installer takes as long as its file is large: made before the
    // prerequisite starts, it does not lengthen the pause between the two installers.
    if (kit.mainInstaller) {
        platform.HoldProgramFile(mainInstaller, *kit.mainInstaller);
    }
    // Many installers are a small program that unpacks or starts the real installer and ends at
    // once: the main installer must not begin while that one still installs.
    const bool hasPrerequisite = platform.FileExists(prerequisite).value_or(false);
    const auto started = hasPrerequisite ? platform.StartProgramTree(prerequisite, kit.prerequisite)
                                         : Platform::FileStart{};
    if (!hasPrerequisite || started.outcome == Platform::FileStart::NotAsPinned) {
        ReportMissing(platform, PrerequisiteFile);
    } else {
        if (started.outcome == Platform::FileStart::Started) {
            platform.WaitForProgram(started.id, PrerequisiteWaitMs);
        }
        PauseSeconds(platform, PauseAfterPrerequisite);
    }

    // Stage 2: the main installer; any failure here ends in the one error message.
    const auto present = platform.FileExists(mainInstaller);
    if (present.value_or(false)) {
        switch (platform.StartProgramFile(mainInstaller, kit.mainInstaller).outcome) {
        case Platform::FileStart::Started:
            return MainInstallerStarted;
        case Platform::FileStart::NotAsPinned:
            ReportMissing(platform, MainInstallerFile);
            return MainInstallerMissing;
        case Platform::FileStart::NotStarted:
            break;
        }
    } else if (present) {
        ReportMissing(platform, MainInstallerFile);
        return MainInstallerMissing;
    }
    platform.ShowMessage(WithSupport(L"Error installing Tolvanex with Hotkeys. Contact "), L"Error",
                         MbOk);
    return InstallFailed;
}

int Main(Platform& platform, const Kit& kit) {
    return RunSetup(platform, kit);
}

} // namespace tolvanex::setup
