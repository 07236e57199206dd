// Times Tolvakey and Setup on this machine, beside the least programs that could do their work,
// and writes every run as one record, a line of JSON, to the file given with --out. It computes
// no figures: bench/analysis.py reads the records, judges them with SciPy and draws them, so that
// a run can be looked at again, checked, and compared with the next build's (scripts/bench).
// Usage: Bench.exe --out FILE [--build TEXT] [--quick] [PROGRAM...]. The programs are files whose
// sizes are recorded besides those of the programs next to this one; --build names the build
// timed (it must begin with what the program files say they are built for). --quick takes few
// rounds, to try the chain end to end; its figures are too few to judge anything by.
// Bench.exe --planned [--quick] prints, as JSON, how many runs of each case a run records, for
// the header of the records (the analysis refuses a file that holds other than those), what a
// key press, a Setup run and a megabyte hashed weigh in the progress bar, and the benchmark's
// kits (their folders and the sizes of their Install.exe), for the rounds bench/record.py adds.
// How far a run has come goes to the standard error as lines "progress DONE TOTAL STAGE", the work
// weighed in key presses, from which bench/record.py draws one progress bar for the whole run.
// The kit case's sha256sum runs are asked of bench/record.py, which runs Bench.exe: a line
// "sha256sum FILE" on the standard error, answered on the standard input with a line "MS STATUS".
// Wine starts a Linux program, but gives no handle by which to wait for it.
#include "FileNames.h"
#include "UniqueHandle.h"
#include "WinKit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvanex::e2e;

namespace {

using tolvanex::UniqueProcess;

// The programs timed in each key-press case, by their names in the records, in their order in
// the first round.
constexpr const char* ColdContenders[] = {"Tolvakey", "floor"};
constexpr const char* RunningContenders[] = {"Tolvakey", "floor", "empty", "floor --no-walk"};
constexpr int CrowdSizes[] = {10, 100, 300};
// Each Setup run records Setup's run and the empty program's beside it.
constexpr int RecordsPerSetupRun = 2;
// The kits the benchmark's Setups are built with (bench/CMakeLists.txt): folders beside Bench.exe,
// each holding a Setup built to start only its stand-ins, and its Install.exe padded to a size of
// its own.
constexpr const wchar_t* KitFolders[] = {TOLVANEX_BENCH_KITS};
// A kit round records Setup built with each kit and Setup built without one, beside the same
// installers, and sha256sum once, over the largest kit's Install.exe.
constexpr int RecordsPerKitRound = 2 * static_cast<int>(std::size(KitFolders)) + 1;
constexpr std::uint64_t BytesPerMb = 1024 * 1024;

// How many rounds each case takes; --quick divides them.
struct Plan {
    // Tolvakey costs about 2 % more than the floor with Tolvanex running, and a round's ratio
    // spreads by some 5 %: 25 rounds left the goal of 1.05 undecided one run in three.
    int keyPressRounds = 50;
    // A cold round's ratio spreads about twice as wide as a warm one's, by some 10 %: the
    // Tolvanex each program starts comes up beside it on Wine's one processor. Ten and thirty
    // rounds left the goal of 1.05 undecided at ratios of 1.02.
    int coldRounds = 80;
    // Beside 300 processes a round's ratio spreads by some 5 %, and the goal holds there too.
    int crowdRounds = 20;
    // Enough runs that a slow run one time in ten would most likely show (0.9^30 = 4 %).
    int setupRuns = 30;
    // The check of the 256 MB kit costs about 1.45 times what sha256sum takes, and a round's ratio
    // spread from 1.32 to 1.49 in a quick run on a shared machine: twenty rounds put the interval
    // well clear of the goal's 1.6, and would most likely show a pause of Setup built with a kit
    // that is slow one run in seven (0.86^20 = 5 % that they would not).
    int kitRounds = 20;

    // The runs each case records.
    nlohmann::ordered_json Runs() const {
        const int cold = static_cast<int>(std::size(ColdContenders)) * coldRounds;
        const int running =
            static_cast<int>(std::size(RunningContenders)) *
            (keyPressRounds + static_cast<int>(std::size(CrowdSizes)) * crowdRounds);
        return {{"cold", cold},
                {"running", running},
                {"setup", RecordsPerSetupRun * setupRuns},
                {"kit", RecordsPerKitRound * kitRounds}};
    }
};
// The first runs of a program pay for reading its file and for Wine's first look at it.
constexpr int WarmUpRuns = 2;
constexpr wchar_t KeyArguments[] = L"3 1";
constexpr wchar_t NoWalk[] = L"--no-walk";
constexpr char LongRunMs[] = "600000";
constexpr char PrerequisiteMs[] = "200";
// Long enough that Install.exe is still there to be looked at once Setup has ended.
constexpr char MainInstallerMs[] = "600";
constexpr DWORD RunTimeoutMs = 60000;

// One record, a line of JSON: the fields in the order they are added.
using Record = nlohmann::ordered_json;

// Milliseconds to the microsecond; null for a time that was not told.
Record Ms(double value, bool known = true) {
    if (!known || !std::isfinite(value)) {
        return nullptr;
    }
    return std::round(value * 1000) / 1000;
}

// The records go to the file as they are made, so that a run cut short leaves a file that says
// so (it lacks the end record bench/record.py adds) instead of nothing at all.
class Recorder {
  public:
    explicit Recorder(const std::wstring& path)
        : out_(path.c_str(), std::ios::binary | std::ios::trunc) {
        if (!out_) {
            throw std::runtime_error("cannot write " + Utf8(path));
        }
    }
    // A record of one timed run; the machine and the build are in the header, which
    // bench/record.py writes.
    static Record Run(const char* caseName, const char* program, int round) {
        return {{"record", "run"}, {"case", caseName}, {"program", program}, {"round", round}};
    }
    void Write(const Record& record) {
        out_ << record.dump() << "\n";
        out_.flush();
        if (!out_) {
            throw std::runtime_error("cannot write the records");
        }
    }

  private:
    std::ofstream out_;
};

// How far the run has come, on the standard error: a line "progress DONE TOTAL STAGE" at each
// step. Runs are weighed by how long they take, so that the time left, which bench/record.py
// works out, does not jump when Setup's long runs begin.
class Progress {
  public:
    explicit Progress(double totalWeight) : total_(totalWeight) {}
    void Stage(const std::string& stage) {
        stage_ = stage;
        Say();
    }
    void Done(double weight) {
        done_ += weight;
        Say();
    }
    void Finish() {
        done_ = total_;
        Say();
    }

  private:
    void Say() const {
        std::fprintf(stderr, "progress %.0f %.0f %s\n", done_, total_, stage_.c_str());
        std::fflush(stderr);
    }

    double total_, done_ = 0;
    std::string stage_;
};

// What a run weighs in the progress bar, in key presses: one Setup round (Setup's one-second
// pause after a 200 ms prerequisite, the empty program, the probe) is worth about fifteen,
// bringing up the crowd of extra processes about one per process, and a megabyte hashed, by Setup
// or sha256sum, about a twentieth.
constexpr double KeyPressWeight = 1, SetupWeight = 15, CrowdProcessWeight = 1,
                 MbHashedWeight = 0.05;

// One of the benchmark's kits: its folder beside Bench.exe and the size of its Install.exe.
struct BenchKit {
    std::wstring folder;
    std::uint64_t installMb = 0;
};

// The kits, as the build made them; the largest last.
std::vector<BenchKit> BenchKits() {
    std::vector<BenchKit> kits;
    for (const wchar_t* folder : KitFolders) {
        const std::wstring installer = BinDir() + L"\\" + folder + L"\\Install.exe";
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(installer.c_str(), GetFileExInfoStandard, &data)) {
            throw std::runtime_error("no " + Utf8(installer) + ": build the target Bench");
        }
        const std::uint64_t bytes = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        kits.push_back({folder, (bytes + BytesPerMb / 2) / BytesPerMb});
    }
    std::sort(kits.begin(), kits.end(),
              [](const BenchKit& a, const BenchKit& b) { return a.installMb < b.installMb; });
    return kits;
}

// What a kit round weighs: a Setup run with each kit and one without, and the megabytes hashed
// by the Setups built with the kits and by sha256sum.
double KitRoundWeight(const std::vector<BenchKit>& kits) {
    double weight = 0;
    for (const BenchKit& kit : kits) {
        weight += 2 * SetupWeight + static_cast<double>(kit.installMb) * MbHashedWeight;
    }
    return weight + static_cast<double>(kits.back().installMb) * MbHashedWeight;
}

double PlannedWeight(const Plan& plan, const std::vector<BenchKit>& kits) {
    const int cold = static_cast<int>(std::size(ColdContenders));
    const int running = static_cast<int>(std::size(RunningContenders));
    const int keyPressRounds =
        (WarmUpRuns + plan.coldRounds) * cold + (WarmUpRuns + plan.keyPressRounds) * running +
        static_cast<int>(std::size(CrowdSizes)) * (WarmUpRuns + plan.crowdRounds) * running;
    int crowd = 0;
    for (const int size : CrowdSizes) {
        crowd = std::max(crowd, size);
    }
    return keyPressRounds * KeyPressWeight + (plan.setupRuns + 1) * SetupWeight +
           crowd * CrowdProcessWeight + (plan.kitRounds + 1) * KitRoundWeight(kits);
}

double NowMs() {
    static const double ticksPerMs = [] {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerMs;
}

// The stand-ins' clock, to the fraction of a millisecond.
double SystemTimeMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return EpochMs(now);
}

struct Run {
    double ms = 0; // from the CreateProcessW call to the end of the process, as seen from here
    DWORD exitCode = STILL_ACTIVE;
    std::uint64_t endedMs = 0; // on the EpochMs clock the stand-ins write
};

struct Timed {
    UniqueProcess process;
    double began = 0;
    std::wstring exe;
};

Timed StartTimed(const std::wstring& exe, const std::wstring& arguments,
                 const std::wstring& folder) {
    Timed timed;
    timed.exe = exe;
    timed.began = NowMs();
    timed.process = StartProgram(exe, arguments, folder);
    return timed;
}

// The processor time Windows would tell of the process is not taken: Wine answers
// GetProcessTimes for another process with nothing usable (bench/record.py takes it from Linux).
Run FinishTimed(const Timed& timed) {
    Run run;
    if (!WaitForExit(timed.process, RunTimeoutMs)) {
        ::TerminateProcess(timed.process.get(), 999);
        throw std::runtime_error(Utf8(timed.exe) + " did not end within a minute");
    }
    run.ms = NowMs() - timed.began;
    run.endedMs = EpochMs();
    ::GetExitCodeProcess(timed.process.get(), &run.exitCode);
    return run;
}

Run TimeRun(const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder) {
    return FinishTimed(StartTimed(exe, arguments, folder));
}

// A folder with Tolvakey, a stand-in Tolvanex beside it (found there when Tolvakey starts it by
// its bare name), the floor program and the empty one.
struct KeyPressFolder {
    TempDir dir{L"Tolvanex"};
    std::wstring launcher = dir.Make(L"Tolvakey.exe");
    std::wstring application = dir.Make(L"Tolvanex.exe");
    std::wstring floor = dir.Make(L"FloorProgram.exe");
    std::wstring empty = dir.Make(L"EmptyProgram.exe");

    KeyPressFolder() {
        CopyProgram(L"Tolvakey.exe", launcher);
        CopyProgram(L"StandIn.exe", application);
        CopyProgram(L"FloorProgram.exe", floor);
        CopyProgram(L"EmptyProgram.exe", empty);
        WriteText(application + L".ms", LongRunMs);
    }

    // Times the contender of that name, in this folder.
    Run Time(const std::string& contender) const {
        if (contender == "Tolvakey") {
            return TimeRun(launcher, KeyArguments, dir.Path());
        }
        if (contender == "empty") {
            return TimeRun(empty, L"", dir.Path());
        }
        return TimeRun(floor, contender == "floor --no-walk" ? NoWalk : L"", dir.Path());
    }
};

// Runs the contenders in rounds, each round starting with the next contender, so that none
// profits from its place in the round, and records every counted run. `after` runs after each
// run, before the next one, and may add to its record.
template <std::size_t Count, typename After>
void Interleave(Recorder& recorder, Progress& progress, const char* caseName,
                const char* const (&contenders)[Count], const KeyPressFolder& folder, int rounds,
                int extra, After after) {
    const auto runOne = [&](std::size_t which, int round) {
        const Run run = folder.Time(contenders[which]);
        Record record = Recorder::Run(caseName, contenders[which], round);
        if (extra > 0) {
            record["extra"] = extra;
        }
        record["place"] = which;
        record["ms"] = Ms(run.ms);
        record["exit"] = run.exitCode;
        after(run, record);
        if (round > 0) {
            recorder.Write(record);
        }
        progress.Done(KeyPressWeight);
    };
    for (int i = 0; i < WarmUpRuns; ++i) {
        for (std::size_t which = 0; which < Count; ++which) {
            runOne(which, 0);
        }
    }
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < Count; ++k) {
            runOne((static_cast<std::size_t>(i) + k) % Count, i + 1);
        }
    }
}

// Waits until the stand-in's log holds that many starts; false when the time ran out.
bool AwaitStarts(const std::wstring& standIn, int starts, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (ReadRecord(standIn).starts < starts) {
        if (::GetTickCount64() > deadline) {
            return false;
        }
        ::Sleep(20);
    }
    return true;
}

// Key press with Tolvanex not running: Tolvakey, and the floor program like it, find no
// Tolvanex.exe and start `Tolvanex.exe /h` (a stand-in), which is ended after each run. Each
// record says whether Tolvanex was seen starting and whether its first line came after the
// program had ended (neither waits for it once started).
void ColdKeyPresses(Recorder& recorder, Progress& progress, const Plan& plan) {
    progress.Stage("key press, Tolvanex not running");
    const KeyPressFolder folder;
    // Every start before the run has been waited for and its program ended, so the count in the
    // log stays put until this run starts Tolvanex.
    int startsBefore = 0;
    const auto endApplication = [&](const Run& run, Record& record) {
        const bool started = AwaitStarts(folder.application, startsBefore + 1, 10000);
        EndProgramsUnder(folder.dir.Path());
        const StandInRecord log = ReadRecord(folder.application);
        startsBefore = log.starts;
        record["tolvanex_started"] = started;
        record["tolvanex_after_end"] = started && log.startMs && *log.startMs >= run.endedMs;
    };
    Interleave(recorder, progress, "cold", ColdContenders, folder, plan.coldRounds, 0,
               endApplication);
}

// Key-press rounds with Tolvanex running: Tolvakey, the floor program, the empty one, and the
// floor program told to skip the process list, which tells the walk's own cost.
void KeyPressRounds(Recorder& recorder, Progress& progress, const KeyPressFolder& folder,
                    int rounds, int extra) {
    Interleave(recorder, progress, "running", RunningContenders, folder, rounds, extra,
               [](const Run&, Record&) {});
}

// Starts copies of a long-running stand-in until `size` run, and waits for each to come up.
void GrowCrowd(Progress& progress, const std::wstring& busy, int& started, int size) {
    const int before = started;
    for (; started < size; ++started) {
        const UniqueProcess process = StartProgram(busy);
    }
    if (!AwaitStarts(busy, size, 180000)) {
        std::fprintf(stderr, "bench: not every extra stand-in came up; the records say how many "
                             "ran\n");
    }
    progress.Done((started - before) * CrowdProcessWeight);
}

// How many extra processes run and how long the process list is, as a record of its own before
// the rounds beside them; the extra processes counted, whether or not all `planned` came up.
int RecordCrowd(Recorder& recorder, int planned) {
    const int extra = CountProcessesNamed(L"Busy.exe");
    recorder.Write({{"record", "crowd"},
                    {"planned", planned},
                    {"extra", extra},
                    {"listed", ProcessNames().size()}});
    return extra;
}

// Key presses with Tolvanex running, with no extra processes and then with more and more copies
// of a sleeping stand-in running; each record says how many ran and how long the list was.
void RunningKeyPresses(Recorder& recorder, Progress& progress, const Plan& plan) {
    KeyPressFolder folder;
    const UniqueProcess application = StartProgram(folder.application);
    AwaitRecord(folder.application);
    progress.Stage("key press, Tolvanex running");
    RecordCrowd(recorder, 0);
    KeyPressRounds(recorder, progress, folder, plan.keyPressRounds, 0);

    TempDir crowd(L"crowd");
    const std::wstring busy = crowd.Make(L"Busy.exe");
    CopyProgram(L"StandIn.exe", busy);
    WriteText(busy + L".ms", LongRunMs);
    int started = 0;
    for (const int size : CrowdSizes) {
        progress.Stage("key press beside " + std::to_string(size) + " extra processes");
        GrowCrowd(progress, busy, started, size);
        KeyPressRounds(recorder, progress, folder, plan.crowdRounds, RecordCrowd(recorder, size));
    }
    progress.Stage("ending the extra processes");
}

// When the system created a process and when it ended, on the stand-ins' clock; 0 when unknown.
struct Lifetime {
    double createdMs = 0, exitedMs = 0;
};

// GetProcessTimes' creation and exit times of another process are Wine's own record of its
// life and serve here; its processor times are the ones Wine cannot tell.
Lifetime LifetimeOf(HANDLE process) {
    Lifetime lifetime;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (process != nullptr && ::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        const bool wasCreated = created.dwHighDateTime != 0 || created.dwLowDateTime != 0;
        const bool hasExited = exited.dwHighDateTime != 0 || exited.dwLowDateTime != 0;
        lifetime.createdMs = wasCreated ? EpochMs(created) : 0;
        lifetime.exitedMs = hasExited ? EpochMs(exited) : 0;
    }
    return lifetime;
}

// How long a stand-in takes to come up (CreateProcessW to its first line) and to go (its last line
// to the end of its process): the parts of a measured pause that are the system starting and
// ending programs, not Setup waiting.
// Also the part of coming up that falls in the starter's own time: its CreateProcessW call up to
// the moment the system records the new process as created.
struct StandInOverhead {
    double startMs = 0, endMs = 0, callToCreationMs = 0;
};

StandInOverhead MeasureStandIn(const std::wstring& standIn) {
    ::DeleteFileW((standIn + L".log").c_str());
    const double before = SystemTimeMs();
    const UniqueProcess process = StartProgram(standIn);
    WaitForExit(process, RunTimeoutMs);
    const double ended = SystemTimeMs();
    const StandInRecord record = ReadRecord(standIn);
    if (!record.startMs || !record.endMs) {
        throw std::runtime_error("the stand-in left no record");
    }
    const Lifetime lifetime = LifetimeOf(process.get());
    return {static_cast<double>(*record.startMs) - before,
            ended - static_cast<double>(*record.endMs),
            lifetime.createdMs > 0 ? lifetime.createdMs - before : 0};
}

// Opens the first running process of that name to watch it; an empty owner when none came up in
// time. The name is looked for often: the prerequisite stand-in lives only a fifth of a second.
UniqueProcess OpenRunning(const std::wstring& name, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        UniqueProcess process =
            OpenProcessNamed(name, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
        if (process || ::GetTickCount64() > deadline) {
            return process;
        }
        ::Sleep(2);
    }
}

// A folder laid out as a vendor's kit, in which Setup runs: Setup and the installers.
struct SetupFolder {
    std::wstring folder, setup, prerequisite, installer;
};

// Setup (a program of the build, by its path under the build's programs) and the installers in
// `folder`: a kit's, from that folder of the build's, or where `kit` is empty the plain stand-in
// under each name. msttss22L.exe runs 200 ms, Install.exe long enough that it is still there to be
// looked at once Setup has ended.
SetupFolder MakeSetupFolder(const std::wstring& folder, const std::wstring& setup,
                            const std::wstring& kit = L"") {
    const SetupFolder made{folder, folder + L"\\Setup.exe", folder + L"\\msttss22L.exe",
                           folder + L"\\Install.exe"};
    CopyProgram(setup, made.setup);
    CopyProgram(kit.empty() ? L"StandIn.exe" : kit + L"\\msttss22L.exe", made.prerequisite);
    CopyProgram(kit.empty() ? L"StandIn.exe" : kit + L"\\Install.exe", made.installer);
    WriteText(made.prerequisite + L".ms", PrerequisiteMs);
    WriteText(made.installer + L".ms", MainInstallerMs);
    return made;
}

// One run of the Setup in that folder, added to its record: from CreateProcessW to its end, and
// the pause, Install.exe's first line less msttss22L.exe's last line, split where the system
// records msttss22L.exe's end and Install.exe's creation (GetProcessTimes on handles opened from
// here while they run, so Setup itself is only watched from outside): the prerequisite going (its
// last line to the end of its process), Setup (from then to Install.exe's creation: waking from
// its wait, the pause itself, starting Install.exe) and Install.exe coming up (its creation to
// its first line). Install.exe's end is waited for.
Record TimeSetupRun(const SetupFolder& folder, Record record) {
    ::DeleteFileW((folder.prerequisite + L".log").c_str());
    ::DeleteFileW((folder.installer + L".log").c_str());
    const Timed timed = StartTimed(folder.setup, L"", folder.folder);
    // Watched from here while it runs, so that the system can tell when it ended. Until it has
    // written its first line only its log is looked for: a walk of the process list every few
    // milliseconds would take the processor Wine is kept on from Setup, which may be checking a
    // kit of 256 MB on it meanwhile, while sha256sum, timed beside it, is left alone.
    const ULONGLONG logDeadline = ::GetTickCount64() + 5000;
    while (::GetFileAttributesW((folder.prerequisite + L".log").c_str()) ==
               INVALID_FILE_ATTRIBUTES &&
           ::GetTickCount64() < logDeadline) {
        ::Sleep(2);
    }
    const UniqueProcess first = OpenRunning(L"msttss22L.exe", 5000);
    const Run run = FinishTimed(timed);
    const UniqueProcess second = OpenRunning(L"Install.exe", 2000);
    // Its end line too, or it would land in the next run's log; and its process gone, or the
    // next run would find it.
    if (second) {
        WaitForExit(second, 10000);
    } else {
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        while (ReadRecord(folder.installer).starts > 0 && !ReadRecord(folder.installer).endMs &&
               ::GetTickCount64() < deadline) {
            ::Sleep(10);
        }
    }
    const StandInRecord firstLog = ReadRecord(folder.prerequisite);
    const StandInRecord secondLog = ReadRecord(folder.installer);
    const Lifetime firstLife = LifetimeOf(first.get()), secondLife = LifetimeOf(second.get());
    // Times a log or the system did not tell are null; the analysis counts such runs.
    const bool logged = firstLog.endMs && secondLog.startMs;
    const double firstEnd = logged ? static_cast<double>(*firstLog.endMs) : 0;
    const double secondStart = logged ? static_cast<double>(*secondLog.startMs) : 0;
    const bool split = logged && firstLife.exitedMs > 0 && secondLife.createdMs > 0;
    record["ms"] = Ms(run.ms);
    record["exit"] = run.exitCode;
    record["pause_ms"] = Ms(secondStart - firstEnd, logged);
    record["going_ms"] = Ms(firstLife.exitedMs - firstEnd, split);
    record["setup_ms"] = Ms(secondLife.createdMs - firstLife.exitedMs, split);
    record["coming_up_ms"] = Ms(secondStart - secondLife.createdMs, split);
    return record;
}

// Setup's runs, each split as TimeSetupRun does; beside them, in the same round, the empty
// program's run, and a probe stand-in started right after, coming up and going.
void SetupRuns(Recorder& recorder, Progress& progress, const Plan& plan) {
    progress.Stage("Setup");
    TempDir kit(L"Tolvanex Kit");
    const SetupFolder folder = MakeSetupFolder(kit.Path(), L"Setup.exe");
    const std::wstring probe = kit.Make(L"Probe.exe");
    const std::wstring empty = kit.Make(L"EmptyProgram.exe");
    CopyProgram(L"StandIn.exe", probe);
    CopyProgram(L"EmptyProgram.exe", empty);

    for (int round = 0; round <= plan.setupRuns; ++round) { // round 0 warms up
        progress.Stage("Setup run " + std::to_string(round) + " of " +
                       std::to_string(plan.setupRuns));
        Record record = TimeSetupRun(folder, Recorder::Run("setup", "Setup", round));
        const Run baseline = TimeRun(empty, L"", kit.Path());
        const StandInOverhead probed = MeasureStandIn(probe);
        progress.Done(SetupWeight);
        if (round == 0) {
            continue;
        }
        record["probe_call_ms"] = Ms(probed.callToCreationMs, probed.callToCreationMs > 0);
        record["probe_start_ms"] = Ms(probed.startMs);
        record["probe_end_ms"] = Ms(probed.endMs);
        recorder.Write(record);
        Record beside = Recorder::Run("setup", "empty", round);
        beside["ms"] = Ms(baseline.ms);
        beside["exit"] = baseline.exitCode;
        recorder.Write(beside);
    }
}

// sha256sum over a file, run on Linux by bench/record.py when asked (see the top of this file):
// its time from the start of its process to its end, and its exit status.
Run TimeSha256sum(const std::wstring& file) {
    std::fprintf(stderr, "sha256sum %s\n", Utf8(file).c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        throw std::runtime_error("no answer to a sha256sum run: bench/record.py runs them");
    }
    Run run;
    std::istringstream words(answer);
    if (!(words >> run.ms >> run.exitCode)) {
        throw std::runtime_error("a sha256sum run answered \"" + answer + "\"");
    }
    return run;
}

// What checking a kit costs: Setup built with each of the benchmark's kits against Setup built
// without one, in a folder of its own beside the same installers, each run split as TimeSetupRun
// does; and sha256sum over the largest kit's Install.exe, the very file Setup hashed, in the same
// rounds, each round starting with the next of them.
void KitRuns(Recorder& recorder, Progress& progress, const Plan& plan,
             const std::vector<BenchKit>& kits) {
    progress.Stage("Setup built with a kit: copying the kits");
    TempDir root(L"Tolvanex Kits");
    struct Contender {
        const char* program; // as the records name it
        std::uint64_t installMb;
        SetupFolder folder;
        bool sha256sum;
        double weight;
    };
    std::vector<Contender> contenders;
    for (const BenchKit& kit : kits) {
        const std::wstring folder = root.Path() + L"\\" + kit.folder;
        const double hashed = static_cast<double>(kit.installMb) * MbHashedWeight;
        contenders.push_back(
            {"Setup built with its kit", kit.installMb,
             MakeSetupFolder(folder + L"\\with", kit.folder + L"\\Setup.exe", kit.folder), false,
             SetupWeight + hashed});
        contenders.push_back({"Setup", kit.installMb,
                              MakeSetupFolder(folder + L"\\without", L"Setup.exe", kit.folder),
                              false, SetupWeight});
    }
    // Setup built with the largest kit, which comes last.
    const Contender largest = contenders[contenders.size() - 2];
    contenders.push_back({"sha256sum", largest.installMb, largest.folder, true,
                          static_cast<double>(largest.installMb) * MbHashedWeight});

    const std::size_t count = contenders.size();
    for (int round = 0; round <= plan.kitRounds; ++round) { // round 0 warms up
        progress.Stage("Setup built with a kit, round " + std::to_string(round) + " of " +
                       std::to_string(plan.kitRounds));
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t which = (static_cast<std::size_t>(round) + k) % count;
            const Contender& contender = contenders[which];
            Record record = Recorder::Run("kit", contender.program, round);
            record["install_mb"] = contender.installMb;
            record["place"] = k;
            if (contender.sha256sum) {
                const Run run = TimeSha256sum(contender.folder.installer);
                record["ms"] = Ms(run.ms);
                record["exit"] = run.exitCode;
            } else {
                record = TimeSetupRun(contender.folder, record);
            }
            progress.Done(contender.weight);
            if (round > 0) {
                recorder.Write(record);
            }
        }
    }
}

// The machine a program file is built for, in words.
std::string BuiltFor(const std::wstring& path) {
    switch (const WORD machine = ProgramMachine(path)) {
    case 0:
        return "not a program";
    case IMAGE_FILE_MACHINE_I386:
        return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "64-bit x86-64";
    default:
        return "machine " + std::to_string(machine);
    }
}

// The path from its `count`th last part on: enough to tell the builds apart.
std::wstring LastParts(const std::wstring& path, int count) {
    std::size_t at = path.size();
    for (int part = 0; part < count && at != std::wstring::npos && at > 0; ++part) {
        at = path.rfind(L'\\', at - 1);
    }
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

void FileSizes(Recorder& recorder, const std::vector<std::wstring>& given) {
    std::vector<std::wstring> files;
    for (const wchar_t* program : {L"Setup.exe", L"Tolvakey.exe"}) {
        files.push_back(BinDir() + L"\\" + program);
    }
    for (const std::wstring& file : given) {
        if (std::none_of(files.begin(), files.end(), [&](const std::wstring& each) {
                return tolvanex::SameFileName(each, file);
            })) {
            files.push_back(file);
        }
    }
    for (const std::wstring& file : files) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        Record record = {{"record", "file"}, {"file", Utf8(LastParts(file, 4))}};
        if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
            record["built_for"] = "missing";
        } else {
            record["built_for"] = BuiltFor(file);
            record["bytes"] = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        }
        recorder.Write(record);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        std::wstring out;
        std::string build;
        Plan plan;
        bool planned = false;
        std::vector<std::wstring> files;
        for (int i = 1; i < argc; ++i) {
            const std::wstring argument = argv[i];
            if (argument == L"--out" && i + 1 < argc) {
                out = argv[++i];
            } else if (argument == L"--build" && i + 1 < argc) {
                build = Utf8(argv[++i]);
            } else if (argument == L"--quick") {
                plan = Plan{5, 3, 3, 5, 3};
            } else if (argument == L"--planned") {
                planned = true;
            } else {
                files.push_back(argument);
            }
        }
        if (planned) {
            nlohmann::ordered_json kits = nlohmann::ordered_json::array();
            for (const BenchKit& kit : BenchKits()) {
                kits.push_back({{"folder", Utf8(kit.folder)}, {"install_mb", kit.installMb}});
            }
            const nlohmann::ordered_json told{{"runs", plan.Runs()},
                                              {"weights",
                                               {{"key press", KeyPressWeight},
                                                {"Setup", SetupWeight},
                                                {"MB hashed", MbHashedWeight}}},
                                              {"kits", kits}};
            std::printf("%s\n", told.dump().c_str());
            return 0;
        }
        if (out.empty()) {
            throw std::runtime_error("no --out FILE to write the records to");
        }
        // The build the header names is checked against the program files themselves.
        const std::string builtFor = BuiltFor(BinDir() + L"\\Tolvakey.exe");
        if (!build.empty() && build.compare(0, builtFor.size(), builtFor) != 0) {
            throw std::runtime_error("the programs here are " + builtFor + ", not " + build);
        }
        const std::vector<BenchKit> kits = BenchKits();
        Recorder recorder(out);
        Progress progress(PlannedWeight(plan, kits));
        // Leftovers of an interrupted run would count as a running Tolvanex.
        EndProgramsUnder(TempRoot());
        if (CountProcessesNamed(L"Tolvanex.exe") > 0) {
            throw std::runtime_error("a Tolvanex.exe is running already");
        }
        ColdKeyPresses(recorder, progress, plan);
        RunningKeyPresses(recorder, progress, plan);
        SetupRuns(recorder, progress, plan);
        KitRuns(recorder, progress, plan, kits);
        FileSizes(recorder, files);
        progress.Finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
