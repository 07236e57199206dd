#!/usr/bin/python3
"""Records a benchmark run into a runs file, with Wine set up by scripts/bench, which runs it:
the header, Bench.exe's records of the key presses and of Setup's runs, the processor time of
Setup and of the floor and empty programs as Linux counts it, and the end record; and draws one
progress bar for the whole run on the standard error, redrawn in place on a terminal and a line
every tenth otherwise.

    record.py --bin DIR --release-bin DIR --machine TEXT --timed TEXT --build TEXT
              --processors N [--emulated] [--quick] RUNS.jsonl

Every record is a line of JSON; bench/analysis.py reads them (format 2).
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

FORMAT = 2
# The programs whose processor time is taken, round by round, in this order: their names in the
# records, their files and arguments, and what a run of each weighs in the progress bar: Bench.exe
# tells the weights of a Setup run and of a key press (`--planned`).
PROCESSOR_TIME = [("Setup", "Setup.exe", [], "Setup"),
                  ("empty", "EmptyProgram.exe", [], "key press"),
                  ("floor", "FloorProgram.exe", ["3", "1"], "key press")]


def round_weight(weights):
    """What a round of the processor time weighs, by Bench.exe's weights."""
    return sum(weights[weight] for *_, weight in PROCESSOR_TIME)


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


class Bar:
    """The progress bar: how far the run has come and how long is left, the work weighed in key
    presses, Bench.exe's first and then the processor time's (`later`)."""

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

    def processor_time(self, done, stage):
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
                          stderr=subprocess.PIPE, text=True, errors="replace") as bench:
        for line in bench.stderr:
            bar.bench(line.rstrip("\r\n"))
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


def run_processor_time(arguments, rounds, weights, runs, bar):
    """Wine answers GetProcessTimes for other processes with nothing usable, so the processor time
    is taken from Linux. Setup runs in a kit like the one Bench.exe uses; the three programs take
    turns in rounds, as in Bench.exe."""
    with tempfile.TemporaryDirectory(prefix="bench-kit.",
                                     dir=os.path.join(os.environ["WINEPREFIX"], "drive_c")) as kit:
        for _, name, _, _ in PROCESSOR_TIME:
            shutil.copy(os.path.join(arguments.bin, name), kit)
        for name in ("msttss22L.exe", "Install.exe"):
            shutil.copy(os.path.join(arguments.bin, "StandIn.exe"), os.path.join(kit, name))
        with open(os.path.join(kit, "msttss22L.exe.ms"), "w", encoding="ascii") as file:
            file.write("200\n")
        processor_ms(os.path.join(kit, "Setup.exe"), [])  # the first run reads the files
        weight = round_weight(weights)
        for round_ in range(1, rounds + 1):
            bar.processor_time((round_ - 1) * weight,
                               f"processor time, round {round_} of {rounds}")
            for name, file, program_arguments, _ in PROCESSOR_TIME:
                write(runs, {"record": "run", "case": "processor time", "program": name,
                             "round": round_,
                             "cpu_ms": processor_ms(os.path.join(kit, file), program_arguments)})
        bar.processor_time(rounds * weight, f"processor time, round {rounds} of {rounds}")
        write(runs, {"record": "processor time kit", "setup_runs": rounds + 1,
                     "install_started": starts(os.path.join(kit, "Install.exe.log"))})


def starts(log):
    """How many starts a stand-in's log holds; none where it wrote no log."""
    try:
        with open(log, encoding="utf-8", errors="replace") as lines:
            return sum(line.startswith("start") for line in lines)
    except FileNotFoundError:
        return 0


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
    planned, weights = told["runs"], told["weights"]
    planned["processor time"] = rounds * len(PROCESSOR_TIME)
    bar = Bar(rounds * round_weight(weights))
    with open(arguments.runs, "w", encoding="utf-8") as runs:
        write(runs, header(arguments, planned))
        run_bench(arguments, quick, runs, bar)
        run_processor_time(arguments, rounds, weights, runs, bar)
        bar.finish()
        # The end record: a file without it was cut short.
        write(runs, {"record": "end", "load_average": load_average()})
    return 0


if __name__ == "__main__":
    sys.exit(main())
