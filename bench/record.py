#!/usr/bin/python3
"""Records a benchmark run into a runs file, with Wine set up by scripts/bench, which runs it:
the header, Bench.exe's records of the key presses, of Setup's runs and of the kit case (whose
sha256sum runs it times here, as Bench.exe asks), the processor time of Setup and of the floor and
empty programs and Setup's peak memory as Linux counts them, and the end record; and draws one
progress bar for the whole run on the standard error, redrawn in place on a terminal and a line
every tenth otherwise.

    record.py --bin DIR --release-bin DIR --machine TEXT --timed TEXT --build TEXT
              --processors N [--emulated] [--quick] RUNS.jsonl

Every record is a line of JSON; bench/analysis.py reads them (format 3).
"""

import argparse
import functools
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

FORMAT = 3
# The programs whose processor time is taken, round by round, in this order: their names in the
# records, their files and arguments, and what a run of each weighs in the progress bar: Bench.exe
# tells the weights of a Setup run and of a key press (`--planned`).
PROCESSOR_TIME = [("Setup", "Setup.exe", [], "Setup"),
                  ("empty", "EmptyProgram.exe", [], "key press"),
                  ("floor", "FloorProgram.exe", ["3", "1"], "key press")]
# How Bench.exe asks for a sha256sum run, on its standard error.
SHA256SUM = "sha256sum "
# GNU time, which waits for the program itself: see peak_kb.
GNU_TIME = "/usr/bin/time"


def round_weight(weights):
    """What a round of the processor time weighs, by Bench.exe's weights."""
    return sum(weights[weight] for *_, weight in PROCESSOR_TIME)


def peak_memory_contenders(kits):
    """The runs of a round of Setup's peak memory: (program, whether built with the kit, the kit)
    for Setup built with each kit, and Setup built without one beside the largest kit's
    installers."""
    largest = max(kits, key=lambda kit: kit["install_mb"])
    return ([("Setup built with its kit", True, kit) for kit in kits]
            + [("Setup", False, largest)])


def peak_memory_round_weight(kits, weights):
    """What a round of Setup's peak memory weighs, by Bench.exe's weights."""
    return sum(weights["Setup"] + (weights["MB hashed"] * kit["install_mb"] if with_kit else 0)
               for _, with_kit, kit in peak_memory_contenders(kits))


def write(runs, record):
    """A record, as one line in one write: a run cut short leaves whole lines."""
    runs.write(json.dumps(record, ensure_ascii=False) + "\n")
    runs.flush()


def load_average():
    """The load average of 1, 5 and 15 minutes: how busy the machine was with others' work."""
    with open("/proc/loadavg", encoding="ascii") as file:
        return " ".join(file.read().split()[:3])


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=False).stdout.strip()


@functools.lru_cache(maxsize=None)
def unix_path(path):
    return subprocess.run(["winepath", "-u", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def time_sha256sum(file):
    """Bench.exe's answer: sha256sum's time over the file, from its start to its end, and its exit
    status. It runs on the processor Wine is kept on, as this script does."""
    began = time.perf_counter()
    status = subprocess.run(["sha256sum", unix_path(file)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, check=False).returncode
    return f"{(time.perf_counter() - began) * 1000:.3f} {status}"


class Bar:
    """The progress bar: how far the run has come and how long is left, the work weighed in key
    presses, Bench.exe's first and then that of the rounds this script runs itself (`later`)."""

    WIDTH = 30

    def __init__(self, later):
        self.later, self.bench_total = later, 0
        self.terminal = sys.stderr.isatty()
        self.began, self.tenth = time.monotonic(), -1

    def bench(self, line):
        """A line of Bench.exe's standard error: its progress, or anything else, passed on."""
        words = line.split(" ", 3)
        if len(words) < 3 or words[0] != "progress":
            self.say(line)
            return
        done, self.bench_total = float(words[1]), float(words[2])
        self.draw(done, self.bench_total + self.later, words[3] if len(words) > 3 else "")

    def after_bench(self, done, stage):
        """How far the rounds this script runs itself have come, weighed from their start."""
        self.draw(self.bench_total + done, self.bench_total + self.later, stage)

    def draw(self, done, total, stage):
        fraction = min(1.0, done / total) if total > 0 else 1.0
        tenth = int(fraction * 10)
        if not self.terminal and tenth == self.tenth:
            return
        self.tenth = tenth
        left = "--:--"
        if done > 0:
            seconds = int((time.monotonic() - self.began) / done * (total - done) + 0.5)
            left = f"{seconds // 60}:{seconds % 60:02d}"
        filled = int(fraction * self.WIDTH)
        text = (f"bench: [{'#' * filled}{'.' * (self.WIDTH - filled)}] "
                f"{int(fraction * 100):3d} %, about {left} left: {stage:<44.44}")
        sys.stderr.write(f"\r{text}" if self.terminal else f"{text}\n")
        sys.stderr.flush()

    def say(self, line):
        sys.stderr.write(f"\n{line}\n" if self.terminal and self.tenth >= 0 else f"{line}\n")
        sys.stderr.flush()

    def finish(self):
        if self.terminal:
            sys.stderr.write("\n")


def header(arguments, planned):
    return {"record": "benchmark", "format": FORMAT,
            "started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "machine": arguments.machine, "timed": arguments.timed, "build": arguments.build,
            "planned_runs": planned, "load_average": load_average(),
            "processors": arguments.processors, "emulated_32bit": arguments.emulated,
            "rounds": "quick" if arguments.quick else "full",
            "conditions": os.environ.get("TOLVANEX_BENCH_CONDITIONS") or "not stated"}


def run_bench(arguments, quick, runs, bar):
    """Bench.exe's run, its records copied into the runs file once it has ended well."""
    body = runs.name + ".part"
    sizes = [windows_path(os.path.join(arguments.release_bin, program))
             for program in ("Setup.exe", "Tolvakey.exe")]
    with subprocess.Popen(["wine", os.path.join(arguments.bin, "Bench.exe"), "--out",
                           windows_path(body), "--build", arguments.build, *quick, *sizes],
                          stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace") as bench:
        for line in bench.stderr:
            line = line.rstrip("\r\n")
            if line.startswith(SHA256SUM):
                bench.stdin.write(time_sha256sum(line[len(SHA256SUM):]) + "\n")
                bench.stdin.flush()
            else:
                bar.bench(line)
    if bench.returncode != 0:
        bar.finish()
        sys.exit(bench.returncode)
    # In the layout of the lines around them.
    with open(body, encoding="utf-8") as records:
        for record in records:
            write(runs, json.loads(record))
    os.remove(body)


def processor_ms(program, arguments):
    """The user and system time of the program's whole Wine process, as `time` counts them in
    a shell: what the finished children used, the milliseconds of each added."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["wine", program, *arguments], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return sum(round((getattr(after, field) - getattr(before, field)) * 1000)
               for field in ("ru_utime", "ru_stime"))


def setup_folder(folder, setup, prerequisite, installer):
    """Setup and the installers copied into the folder, made, as Bench.exe lays out a kit:
    msttss22L.exe runs 200 ms, Install.exe ends at once."""
    os.makedirs(folder, exist_ok=True)
    for source, name in ((setup, "Setup.exe"), (prerequisite, "msttss22L.exe"),
                         (installer, "Install.exe")):
        shutil.copy(source, os.path.join(folder, name))
    with open(os.path.join(folder, "msttss22L.exe.ms"), "w", encoding="ascii") as file:
        file.write("200\n")
    return os.path.join(folder, "Setup.exe")


def wine_folder(prefix):
    """A folder of the run's own in the Wine prefix, removed with what it holds."""
    return tempfile.TemporaryDirectory(prefix=prefix,
                                       dir=os.path.join(os.environ["WINEPREFIX"], "drive_c"))


def run_processor_time(arguments, rounds, weights, runs, bar):
    """Wine answers GetProcessTimes for other processes with nothing usable, so the processor time
    is taken from Linux. Setup runs in a kit like the one Bench.exe uses; the three programs take
    turns in rounds, as in Bench.exe."""
    with wine_folder("bench-kit.") as kit:
        stand_in = os.path.join(arguments.bin, "StandIn.exe")
        setup_folder(kit, os.path.join(arguments.bin, "Setup.exe"), stand_in, stand_in)
        for _, name, _, _ in PROCESSOR_TIME[1:]:
            shutil.copy(os.path.join(arguments.bin, name), kit)
        processor_ms(os.path.join(kit, "Setup.exe"), [])  # the first run reads the files
        weight = round_weight(weights)
        for round_ in range(1, rounds + 1):
            bar.after_bench((round_ - 1) * weight, f"processor time, round {round_} of {rounds}")
            for name, file, program_arguments, _ in PROCESSOR_TIME:
                write(runs, {"record": "run", "case": "processor time", "program": name,
                             "round": round_,
                             "cpu_ms": processor_ms(os.path.join(kit, file), program_arguments)})
        bar.after_bench(rounds * weight, f"processor time, round {rounds} of {rounds}")
        write(runs, {"record": "processor time kit", "setup_runs": rounds + 1,
                     "install_started": logged(os.path.join(kit, "Install.exe.log"), "start")})


def peak_kb(setup):
    """The largest resident set of Setup's Wine process, in KB, and its exit status, once it has
    ended. Wine answers GetProcessMemoryInfo for an ended process with zeros, or fails, unless
    asked before Linux has ended it. Linux carries a process's largest resident set over exec from
    the image before, so wait4 of a child of this script tells no less than this script's own (10
    to 14 MB, as much as Setup's own); GNU time, whose own is small, waits for Setup itself and
    writes what wait4 tells it. The programs a Wine process starts are no children of it on Linux:
    the installers are not counted in Setup's."""
    with tempfile.NamedTemporaryFile("r", encoding="ascii", prefix="bench-peak.") as told:
        subprocess.run([GNU_TIME, "-f", "%M %x", "-o", told.name, "wine", setup],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        kb, status = told.read().split()[-2:]
    return int(kb), int(status)


def run_peak_memory(arguments, kits, rounds, weights, runs, bar, done):
    """Setup's peak memory, taken from Linux: Setup built with each of Bench.exe's kits, and Setup
    built without one beside the largest kit's installers, each in a folder of its own, taking
    turns in rounds, as in Bench.exe. Install.exe's end is waited for before the next run."""
    with wine_folder("bench-memory.") as root:
        contenders = []
        for program, with_kit, kit in peak_memory_contenders(kits):
            installers = os.path.join(arguments.bin, kit["folder"])
            folder = os.path.join(root, kit["folder"], "with" if with_kit else "without")
            setup = setup_folder(folder, os.path.join(installers if with_kit else arguments.bin,
                                                      "Setup.exe"),
                                 os.path.join(installers, "msttss22L.exe"),
                                 os.path.join(installers, "Install.exe"))
            contenders.append((program, kit["install_mb"], setup))
        weight = peak_memory_round_weight(kits, weights)
        for round_ in range(rounds + 1):  # round 0 reads the files
            bar.after_bench(done + max(0, round_ - 1) * weight,
                            f"peak memory, round {round_} of {rounds}")
            for place in range(len(contenders)):
                program, install_mb, setup = contenders[(round_ + place) % len(contenders)]
                kb, status = peak_kb(setup)
                await_end(os.path.join(os.path.dirname(setup), "Install.exe.log"))
                if round_ > 0:
                    write(runs, {"record": "run", "case": "peak memory", "program": program,
                                 "round": round_, "install_mb": install_mb, "place": place,
                                 "peak_mb": kb / 1024, "exit": status})
        bar.after_bench(done + rounds * weight, f"peak memory, round {rounds} of {rounds}")


def logged(log, word):
    """How many lines beginning with the word a stand-in's log holds; none where it wrote no
    log."""
    try:
        with open(log, encoding="utf-8", errors="replace") as lines:
            return sum(line.startswith(word) for line in lines)
    except FileNotFoundError:
        return 0


def await_end(log, timeout_s=10.0):
    """Waits, a while at most, until the stand-in has ended as often as it started."""
    deadline = time.monotonic() + timeout_s
    while logged(log, "end") < logged(log, "start") and time.monotonic() < deadline:
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--bin", "--release-bin", "--machine", "--timed", "--build"):
        parser.add_argument(option, required=True)
    parser.add_argument("--processors", type=int, required=True)
    parser.add_argument("--emulated", action="store_true", help="the 64-bit twin is timed")
    parser.add_argument("--quick", action="store_true", help="a few rounds, to try the chain")
    parser.add_argument("runs")
    arguments = parser.parse_args()
    quick = ["--quick"] if arguments.quick else []
    rounds = 3 if arguments.quick else 10
    told = json.loads(subprocess.run(["wine", os.path.join(arguments.bin, "Bench.exe"),
                                      "--planned", *quick], check=True, capture_output=True,
                                     text=True).stdout)
    planned, weights, kits = told["runs"], told["weights"], told["kits"]
    planned["processor time"] = rounds * len(PROCESSOR_TIME)
    planned["peak memory"] = rounds * len(peak_memory_contenders(kits))
    processor_time = rounds * round_weight(weights)
    bar = Bar(processor_time + rounds * peak_memory_round_weight(kits, weights))
    with open(arguments.runs, "w", encoding="utf-8") as runs:
        write(runs, header(arguments, planned))
        run_bench(arguments, quick, runs, bar)
        run_processor_time(arguments, rounds, weights, runs, bar)
        run_peak_memory(arguments, kits, rounds, weights, runs, bar, processor_time)
        bar.finish()
        # The end record: a file without it was cut short.
        write(runs, {"record": "end", "load_average": load_average()})
    return 0


if __name__ == "__main__":
    sys.exit(main())
