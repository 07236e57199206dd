#!/usr/bin/python3
"""The benchmark's figures, verdicts and pictures, from the runs Bench.exe and scripts/bench record.

    analysis.py report RUNS.jsonl --docs DIR [--readme README.md]
    analysis.py compare OLD.jsonl NEW.jsonl

`report` writes DIR/benchmarks.md, the pictures DIR/bench-*.png and, given a README, its goal
table; `compare` says, series by series, whether the build of NEW changed against that of OLD.
Every figure is a series of `define_series`; `compute` works each out once, and the tables, the
goals, the pictures and the comparison all render from those results. docs/benchmarking.md
tells the method.
"""

import argparse
import functools
import json
import math
import os
import re
import sys
from dataclasses import dataclass

import numpy as np
from scipy import special, stats

FORMAT = 3
# The formats this analysis reads: format 2 is format 3 without the kit case and Setup's peak
# memory, which it then leaves out.
READS = (2, FORMAT)
RESAMPLES = 4000
SEED = 20261210  # fixed: the same runs always give the same intervals
CONFIDENCE = 0.95
ALPHA = 0.05  # a comparison's error rate over all the series it judges together

KEY_PRESS_MOST = 1.05
PAUSE_LOW_MS, PAUSE_HIGH_MS = 1000.0, 1050.0
PROCESSOR_MOST_MS = 5.0
KIT_CHECK_MOST = 1.6  # the check of the largest kit over sha256sum on the same file
PEAK_GROWTH_BELOW_MB = 4.0  # from the smallest kit to the largest

# The cases as the records name them, in the report's order: title, the fields each run must
# hold, and what the runs are.
CASES = {
    "cold": ("Key press, Tolvanex not running", ("ms",),
             "Each program finds no Tolvanex.exe and starts `Tolvanex.exe /h` (a stand-in, ended "
             "after each run) without waiting for it."),
    "running": ("Key press, Tolvanex running", ("ms",),
                "`Tolvakey.exe 3 1` in rounds with the floor program, the empty program and the "
                "floor without its walk, beside Tolvanex alone, then beside more and more copies "
                "of a sleeping stand-in."),
    "setup": ("Setup", ("ms",),
              "msttss22L.exe (a stand-in) runs 200 ms; the pause, from its last line to "
              "Install.exe's first, is split where the system records its end and Install.exe's "
              "creation. A probe stand-in started after each run shows what a start costs here."),
    "kit": ("Setup built with a kit", ("ms",),
            "Setup built with each of the benchmark's kits (tolvanex_add_setup, the stand-in's "
            "Install.exe padded to the size named) and Setup built without one, each in a folder "
            "of its own beside the same installers, their pause split as in Setup's case; and "
            "sha256sum over the largest kit's Install.exe, the file Setup hashed, run on Linux, in "
            "the same rounds. The check's cost is Setup built with its kit less Setup without "
            "one."),
    "processor time": ("Processor time", ("cpu_ms",),
                       "User and system time of the whole Wine process, as Linux counts it."),
    "peak memory": ("Setup's peak memory", ("peak_mb",),
                    "The largest resident set of Setup's Wine process, as Linux counts it (GNU "
                    "time, from wait4), built with each kit and, beside the largest kit's "
                    "installers, without one; 1 MB is 1024 KB."),
}
# The cases whose runs each name the size of their Install.exe.
SIZED = ("kit", "peak memory")
# What programs and fields are called in tables and pictures.
PROGRAMS = {"Tolvakey": "Tolvakey", "floor": "floor", "floor --no-walk": "floor without its walk",
            "empty": "empty program", "Setup": "Setup",
            "Setup built with its kit": "Setup built with its kit", "sha256sum": "sha256sum"}
FIELDS = {"pause_ms": "the whole pause", "going_ms": "msttss22L.exe going",
          "setup_ms": "Setup's own part of the pause", "coming_up_ms": "Install.exe coming up",
          "probe_call_ms": "the probe's CreateProcessW to its creation",
          "probe_start_ms": "the probe coming up"}

# A program's own measures, which tables call by the program's name; the others are parts of
# Setup's pause.
OWN_FIELDS = ("ms", "cpu_ms", "peak_mb")

TOLVAKEY, FLOOR, NO_WALK, EMPTY = (("Tolvakey", "ms"), ("floor", "ms"), ("floor --no-walk", "ms"),
                                   ("empty", "ms"))
OWN_PART = ("Setup", "setup_ms")
WITH_KIT, SHA256SUM = "Setup built with its kit", "sha256sum"

# What a series computes, by the words it is called.
MEDIAN, RATIO, DIFFERENCE, GROWTH, EVERY = ("median", "ratio of medians", "difference of medians",
                                            "growth per extra process", "every run")
OVER = "difference of medians over a median"
# How a comparison judges a series: where higher is slower, or where a change either way is worth
# knowing but neither better nor worse.
SLOWER, CHANGED = "slower", "changed"


class DataError(Exception):
    """A runs file that cannot be trusted for a figure: malformed, truncated or incomplete."""


# ---- reading the runs ---------------------------------------------------------------------------

@dataclass
class Runs:
    path: str
    header: dict
    end: dict
    runs: list
    crowds: list
    files: list
    kit: dict

    def aligned(self, case, extra, sides):
        """The rounds in which every side has a value, and the sides' values in them."""
        tables = [{run["round"]: run[field] for run in self.runs
                   if setting(run) == (case, extra, install_mb, program)
                   and run.get("exit", 0) == 0 and run.get(field) is not None}
                  for program, field, install_mb in map(side_parts, sides)]
        rounds = sorted(set.intersection(*map(set, tables)))
        return np.array(rounds), [np.array([table[r] for r in rounds], float) for table in tables]

    def extras(self):
        return sorted({run.get("extra", 0) for run in self.runs if run["case"] == "running"})

    def sizes(self, case):
        """The sizes of Install.exe, in MB, that the case's runs name."""
        return sorted({run["install_mb"] for run in self.runs if run["case"] == case})


def program_name(case, program):
    """What a program is called in the tables and pictures of a case: in the kit's cases Setup
    is set apart from Setup built with its kit."""
    if case in SIZED and program == "Setup":
        return "Setup without a kit"
    return PROGRAMS[program]


def setting(run):
    """What a run was a run of, but for its round: case, extra processes, size of Install.exe
    (0 where the case has none) and program."""
    return run["case"], run.get("extra", 0), run.get("install_mb", 0), run["program"]


def side_parts(side):
    """A side of a series: (program, field), or (program, field, size of Install.exe in MB)."""
    program, field, *install_mb = side
    return program, field, install_mb[0] if install_mb else 0


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _check_run(record, where):
    for field, kind in (("case", str), ("program", str), ("round", int)):
        if not isinstance(record.get(field), kind) or isinstance(record[field], bool):
            raise DataError(f"{where}: field {field!r} missing or not a {kind.__name__}")
    if record["case"] not in CASES:
        raise DataError(f"{where}: unknown case {record['case']!r}")
    if record["round"] < 1:
        raise DataError(f"{where}: round {record['round']}, rounds count from 1")
    if record["case"] in SIZED and not (
            isinstance(record.get("install_mb"), int) and not isinstance(record["install_mb"], bool)
            and record["install_mb"] > 0):
        raise DataError(f"{where}: 'install_mb' missing or not a size in MB")
    for field in CASES[record["case"]][1] + tuple(FIELDS):
        required = field in CASES[record["case"]][1]
        if (required or record.get(field) is not None) and not (
                _number(record.get(field)) and record[field] >= 0):
            raise DataError(f"{where}: {field!r} missing or not a measure (a number, at least 0)")


def _check_plan(path, header, runs):
    """Refuses a file that holds other runs than its header planned, saying which are missing."""
    planned = header.get("planned_runs")
    if not isinstance(planned, dict) or not all(_number(n) for n in planned.values()):
        raise DataError(f"{path}, line 1: the header records no planned number of runs")
    for case in sorted(set(planned) | {run["case"] for run in runs}):
        held = [run for run in runs if run["case"] == case]
        if len(held) == planned.get(case, 0):
            continue
        # The programs of one crowd, or of one case's rounds of kits, take the same rounds: a
        # round one lacks, its fellows have.
        rounds = {}
        for run in held:
            rounds.setdefault(setting(run)[1:], set()).add(run["round"])
        lacking = []
        for (extra, install_mb, program), has in sorted(rounds.items()):
            every = set().union(*(r for (e, _, _), r in rounds.items() if e == extra))
            if every - has:
                lacking.append(f"{program}{f' beside {extra} extra' if extra else ''}"
                               f"{f' with {install_mb} MB' if install_mb else ''} lacks "
                               f"round {', '.join(map(str, sorted(every - has)))}")
        raise DataError(f"{path}, line 1: the header plans {planned.get(case, 0)} runs of case "
                        f"{case!r}, the file holds {len(held)}"
                        + (f" ({'; '.join(lacking)})" if lacking else ""))


def _read_records(path):
    """[(line number, record)] of a runs file whose every line is a JSON record naming its kind,
    and whose last line is whole."""
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except (OSError, UnicodeDecodeError) as error:
        raise DataError(f"{path}: cannot be read: {error}") from None
    if not text.strip():
        raise DataError(f"{path}: empty, no runs recorded")
    if not text.endswith("\n"):
        raise DataError(f"{path}: the last line is cut off (the file is truncated)")
    records = []
    for number, line in enumerate(text.splitlines(), start=1):
        try:
            record = json.loads(line)
        except json.JSONDecodeError as error:
            raise DataError(f"{path}, line {number}: not a JSON record ({error.msg})") from None
        if not isinstance(record, dict) or not isinstance(record.get("record"), str):
            raise DataError(f"{path}, line {number}: a record names its kind in \"record\"")
        records.append((number, record))
    return records


def _check_ends(path, records):
    """The header and the end record, which a whole file of this format begins and ends with."""
    header, (last_number, end) = records[0][1], records[-1]
    if header["record"] != "benchmark":
        raise DataError(f"{path}, line 1: not a benchmark's runs (no header record)")
    if header.get("format") not in READS:
        raise DataError(f"{path}, line 1: format {header.get('format')!r}, this analysis reads "
                        f"formats {' and '.join(map(str, READS))}")
    if end["record"] != "end":
        raise DataError(f"{path}: no end record after line {last_number}: the run was cut short "
                        "(the file is truncated)")
    return header, end


def _check_once(record, where, number, first_at):
    """Refuses a round of a program recorded twice, naming both lines."""
    key = setting(record) + (record["round"],)
    if key in first_at:
        raise DataError(f"{where}: round {record['round']} of {record['program']} in case "
                        f"{record['case']!r} recorded again (first at line {first_at[key]})")
    first_at[key] = number


def load(path):
    """Reads a runs file, or raises DataError saying where and what is wrong with it."""
    records = _read_records(path)
    data = Runs(path, *_check_ends(path, records), runs=[], crowds=[], files=[], kit={})
    first_at = {}  # (case, extra, size, program, round): the line that recorded it
    for number, record in records[1:-1]:
        kind, where = record["record"], f"{path}, line {number}"
        if kind == "run":
            _check_run(record, where)
            if data.header["format"] < FORMAT and record["case"] in SIZED:
                raise DataError(f"{where}: case {record['case']!r} in a file of format "
                                f"{data.header['format']}, which has none")
            _check_once(record, where, number, first_at)
            data.runs.append(record)
        elif kind == "crowd":
            if not all(isinstance(record.get(f), int) for f in ("extra", "listed")):
                raise DataError(f"{where}: a crowd record needs 'extra' and 'listed'")
            data.crowds.append(record)
        elif kind == "file":
            data.files.append(record)
        elif kind == "processor time kit":
            data.kit = record
        else:
            raise DataError(f"{where}: unknown record {kind!r}")
    if not data.runs:
        raise DataError(f"{path}: no runs recorded")
    _check_plan(path, data.header, data.runs)
    return data


# ---- the series ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class Goal:
    """At most `high`, or with `below` less than it (and at least `low`): the whole interval, or
    with `every_run` each run."""
    high: float
    low: float = -math.inf
    every_run: bool = False
    below: bool = False

    def words(self, unit):
        if self.every_run:
            return f"{self.low:g}–{self.high:g}{unit} in every run"
        return f"{'less than' if self.below else 'at most'} {self.high:g}{unit}"

    def under(self, value):
        return value < self.high if self.below else value <= self.high

    def verdict(self, result):
        if self.every_run:
            values = result.values
            if not len(values):
                return "undecided"
            return ("met" if self.low <= values.min() and self.under(values.max())
                    else "not met")
        low, high = result.interval
        if math.isnan(low):
            return "undecided"
        if self.low <= low and self.under(high):
            return "met"
        return "not met" if high < self.low or not self.under(low) else "undecided"


# Setup's own part of the pause: one second, never shorter, and at most 50 ms longer.
PAUSE_GOAL = Goal(PAUSE_HIGH_MS, PAUSE_LOW_MS, every_run=True)


@dataclass(frozen=True)
class Series:
    case: str
    kind: str
    # ((program, field), ...), or ((program, field, size of Install.exe in MB), ...) in the
    # cases SIZED: one for MEDIAN and EVERY, three for OVER, two for the others
    sides: tuple
    extra: int = 0  # extra processes running beside Tolvanex, in the running case
    goal: Goal = None
    judged: str = None  # SLOWER or CHANGED where a comparison judges the series
    unit: str = " ms"
    decimals: int = 1

    @property
    def what(self):
        parts = [side_parts(side) for side in self.sides]
        sizes = {install_mb for *_, install_mb in parts}
        name = functools.partial(program_name, self.case)
        names = [(name(program) if field in OWN_FIELDS else FIELDS[field]
                  if name(program) == "Setup" else f"{name(program)}: {FIELDS[field]}")
                 + (f" ({install_mb} MB Install.exe)" if len(sizes) > 1 else "")
                 for program, field, install_mb in parts]
        where = f", beside {self.extra} extra processes" if self.extra else ""
        if len(sizes) == 1 and max(sizes):
            where += f", {max(sizes)} MB Install.exe"
        if self.kind == OVER:
            joined = f"({names[0]} less {names[1]}) / {names[2]}"
        else:
            joined = (' / ' if self.kind == RATIO else ' less ').join(names)
        return f"{joined}{where}, {self.kind}"

    @property
    def key(self):
        return f"{CASES[self.case][0]}: {self.what}"


def define_series(data):
    """Every series a run gives, in the order of the report."""
    ratio = dict(kind=RATIO, unit="", decimals=3)
    series = [Series("cold", MEDIAN, (TOLVAKEY,)), Series("cold", MEDIAN, (FLOOR,)),
              Series("cold", sides=(TOLVAKEY, FLOOR), goal=Goal(KEY_PRESS_MOST), judged=SLOWER,
                     **ratio)]
    extras = data.extras()
    for extra in extras:
        # The goal holds beside Tolvanex alone and in the largest crowd, where a walk that does
        # more for each process than the floor's would show.
        goal = Goal(KEY_PRESS_MOST) if extra in (0, extras[-1]) else None
        series += [Series("running", MEDIAN, (side,), extra)
                   for side in (TOLVAKEY, FLOOR, EMPTY, NO_WALK)]
        series += [Series("running", sides=(TOLVAKEY, FLOOR), extra=extra, goal=goal,
                          judged=SLOWER, **ratio),
                   Series("running", DIFFERENCE, (TOLVAKEY, FLOOR), extra)]
        if extra and extra == extras[-1]:
            series += [Series("running", GROWTH, sides, extra, decimals=4)
                       for sides in ((TOLVAKEY, FLOOR), (FLOOR, NO_WALK))]
    series += [Series("setup", MEDIAN, (("Setup", "ms"),)), Series("setup", MEDIAN, (EMPTY,)),
               Series("setup", DIFFERENCE, (("Setup", "ms"), EMPTY), judged=SLOWER)]
    series += [Series("setup", MEDIAN, (("Setup", field),)) for field in FIELDS]
    series += [Series("setup", EVERY, (OWN_PART,), goal=PAUSE_GOAL),
               Series("setup", DIFFERENCE, (OWN_PART, ("Setup", "probe_call_ms")),
                      judged=CHANGED)]
    series += kit_series(data.sizes("kit"))
    cpu = [(program, "cpu_ms") for program in ("Setup", "floor", "empty")]
    series += [Series("processor time", MEDIAN, (side,)) for side in cpu]
    series.append(Series("processor time", DIFFERENCE, tuple(cpu[:2]),
                         goal=Goal(PROCESSOR_MOST_MS), judged=SLOWER))
    return series + peak_memory_series(data.sizes("peak memory"))


def kit_series(sizes):
    """Setup built with a kit: the check's cost over sha256sum's with the largest kit, and with
    each kit the check's cost and the pause."""
    if not sizes:
        return []
    largest = (WITH_KIT, "ms", sizes[-1]), ("Setup", "ms", sizes[-1]), (SHA256SUM, "ms", sizes[-1])
    series = [Series("kit", MEDIAN, largest[2:]),
              Series("kit", OVER, largest, goal=Goal(KIT_CHECK_MOST), judged=SLOWER, unit="",
                     decimals=3)]
    for install_mb in sizes:
        built_with, without = (WITH_KIT, "ms", install_mb), ("Setup", "ms", install_mb)
        series += [Series("kit", MEDIAN, (built_with,)), Series("kit", MEDIAN, (without,)),
                   Series("kit", DIFFERENCE, (built_with, without), judged=SLOWER),
                   Series("kit", EVERY, ((WITH_KIT, "setup_ms", install_mb),), goal=PAUSE_GOAL),
                   Series("kit", MEDIAN, (("Setup", "setup_ms", install_mb),))]
    return series


def peak_memory_series(sizes):
    """Setup's peak memory: built with each kit, and without one beside the largest kit's
    installers; its growth from the smallest kit to the largest, and what the check adds."""
    if not sizes:
        return []
    mb = dict(unit=" MB", decimals=2)
    largest, smallest = (WITH_KIT, "peak_mb", sizes[-1]), (WITH_KIT, "peak_mb", sizes[0])
    without = ("Setup", "peak_mb", sizes[-1])
    return ([Series("peak memory", MEDIAN, ((WITH_KIT, "peak_mb", install_mb),), **mb)
             for install_mb in sizes]
            + [Series("peak memory", MEDIAN, (without,), **mb),
               Series("peak memory", DIFFERENCE, (largest, smallest),
                      goal=Goal(PEAK_GROWTH_BELOW_MB, below=True), judged=CHANGED, **mb),
               Series("peak memory", DIFFERENCE, (largest, without), judged=CHANGED, **mb)])


# ---- computing ----------------------------------------------------------------------------------

@dataclass
class Result:
    series: Series
    rounds: np.ndarray
    values: np.ndarray  # one a round: the side's value, the ratio or the difference
    estimate: float
    interval: tuple  # NaN where there are too few runs, or for a plain median
    verdict: str = ""


def bootstrap(samples, statistic, paired):
    """A 95 % interval; the runs of one round resampled together where `paired`, so that what
    slowed a whole round slows both sides of a ratio."""
    if any(len(sample) < 2 for sample in samples):
        return math.nan, math.nan
    result = stats.bootstrap(samples, statistic, paired=paired, vectorized=True,
                             n_resamples=RESAMPLES, confidence_level=CONFIDENCE,
                             method="percentile", random_state=np.random.default_rng(SEED))
    return float(result.confidence_interval.low), float(result.confidence_interval.high)


def ratio_of_medians(over, under, axis=-1):
    return np.median(over, axis=axis) / np.median(under, axis=axis)


def difference_of_medians(minuend, subtrahend, axis=-1):
    return np.median(minuend, axis=axis) - np.median(subtrahend, axis=axis)


def over_of_medians(minuend, subtrahend, under, axis=-1):
    return difference_of_medians(minuend, subtrahend, axis) / np.median(under, axis=axis)


def compute(data, series):
    rounds, sides = data.aligned(series.case, series.extra, series.sides)
    values, statistic, samples = sides[0], None, ()
    if series.kind == RATIO:
        values, statistic, samples = sides[0] / sides[1], ratio_of_medians, sides
    elif series.kind == DIFFERENCE:
        values, statistic, samples = sides[0] - sides[1], difference_of_medians, sides
    elif series.kind == OVER:
        values, statistic, samples = (sides[0] - sides[1]) / sides[2], over_of_medians, sides
    elif series.kind == GROWTH:
        # A difference within rounds, grown since no extra processes, per process; the rounds
        # of the two crowds are resampled apart.
        values = sides[0] - sides[1]
        samples = (values, np.subtract(*data.aligned(series.case, 0, series.sides)[1]))

        def statistic(crowded, alone, axis=-1):
            return difference_of_medians(crowded, alone, axis) / series.extra
    if not len(values) or any(len(sample) == 0 for sample in samples):
        estimate, interval = math.nan, (math.nan, math.nan)
    elif statistic:
        estimate = float(statistic(*samples))
        interval = bootstrap(samples, statistic, paired=series.kind != GROWTH)
    else:
        estimate, interval = float(np.median(values)), (math.nan, math.nan)
    result = Result(series, rounds, values, estimate, interval)
    if series.goal:
        result.verdict = series.goal.verdict(result)
    return result


def compute_all(data):
    return [compute(data, series) for series in define_series(data)]


def find(results, case, kind, sides, extra=0):
    return next(r for r in results if (r.series.case, r.series.kind, r.series.sides,
                                       r.series.extra) == (case, kind, sides, extra))


# ---- the report ---------------------------------------------------------------------------------

def tidy(value, decimals):
    """A number to so many decimals, with no minus sign on one that rounds to nothing."""
    text = f"{value:.{decimals}f}"
    return text[1:] if re.fullmatch(r"-0\.?0*", text) else text


def number(value, series):
    return "–" if math.isnan(value) else f"{tidy(value, series.decimals)}{series.unit}"


def span(low, high, series):
    if math.isnan(low):
        return "–"
    low, high = tidy(low, series.decimals), tidy(high, series.decimals)
    # "-0.013–-0.002" reads badly: with a minus sign on either end, words join the two.
    return f"{low}{' to ' if '-' in low + high else '–'}{high}{series.unit}"


def headline(result):
    """The figure of a series: the runs within an every-run goal, else its estimate."""
    if result.series.kind == EVERY:
        goal = result.series.goal
        inside = int(((result.values >= goal.low) & (result.values <= goal.high)).sum())
        return f"{inside} of {len(result.values)} runs within"
    return number(result.estimate, result.series)


def preamble(data):
    header = data.header
    lines = [f"Recorded {header.get('started')} on {header.get('machine')}. Timed: "
             f"{header.get('timed')}; build: {header.get('build')}. Conditions: "
             f"{header.get('conditions', 'not stated')}. Load average (1, 5, 15 minutes) "
             f"{header.get('load_average')} at the start, {data.end.get('load_average')} at the "
             "end." + (" A quick run (few rounds): too few to judge by."
                       if header.get("rounds") == "quick" else "")]
    if header.get("emulated_32bit"):
        lines += ["", "**NOTE: every figure is of the 64-bit twin of the programs, built from the "
                  "same sources, because this machine runs 32-bit programs only emulated or not "
                  "at all; the shipped 32-bit programs may behave differently.**"]
    return lines


def case_notes(data, case):
    notes = [CASES[case][2]]
    if case == "cold":
        runs = [run for run in data.runs if run["case"] == "cold"]
        started, after = (sum(bool(run.get(flag)) for run in runs)
                          for flag in ("tolvanex_started", "tolvanex_after_end"))
        notes.append(f"Tolvanex came up in {started} of {len(runs)} runs, in {after} of them "
                     "after the program that started it had ended.")
    if case == "running" and data.crowds:
        notes.append("Processes in the list: " + ", ".join(
            f"{crowd['listed']} beside {crowd['extra']} extra" for crowd in data.crowds) + ".")
    if case == "processor time" and data.kit:
        notes.append(f"Install.exe started in {data.kit['install_started']} of "
                     f"{data.kit['setup_runs']} Setup runs.")
    failed = sum(1 for run in data.runs if run["case"] == case and run.get("exit", 0) != 0)
    if failed:
        notes.append(f"{failed} runs did not end with status 0 and are left out.")
    return " ".join(notes)


def full_tables(data, results):
    out = ["# Benchmark figures", "", "Written by `bench/analysis.py` from the runs in "
           "[benchmarks.jsonl](benchmarks.jsonl); [benchmarking.md](benchmarking.md) tells the "
           "method.", ""] + preamble(data)
    for case, (title, _, _) in CASES.items():
        out += ["", f"## {title}", "", case_notes(data, case), "",
                "| series | runs | figure | 95 % interval | verdict | each round: p10–p90 | "
                "min–max |", "|---|--:|--:|--:|---|--:|--:|"]
        for result in (r for r in results if r.series.case == case):
            series, values = result.series, result.values
            # A growth's rounds are differences, not growths: their spread is in the difference.
            spread = ([span(*np.percentile(values, [10, 90]), series),
                       span(values.min(), values.max(), series)]
                      if len(values) and series.kind != GROWTH else ["–", "–"])
            goal = f" (goal: {series.goal.words(series.unit)})" if series.goal else ""
            out.append(f"| {series.what}{goal} | {len(values)} | {headline(result)} | "
                       f"{span(*result.interval, series)} | {result.verdict} | "
                       + " | ".join(spread) + " |")
    if data.files:
        out += ["", "## Program files", "", "| file | built for | bytes |", "|---|---|--:|"]
        out += [f"| {record.get('file')} | {record.get('built_for')} | "
                f"{record.get('bytes', '')} |" for record in data.files]
    return out


def goal_table(results):
    lines = ["| goal | figure | 95 % interval | verdict |", "|---|--:|--:|---|"]
    for result in (r for r in results if r.series.goal):
        series = result.series
        interval = span(*result.interval, series)
        if series.goal.every_run and len(result.values):
            interval = f"all runs: {span(result.values.min(), result.values.max(), series)}"
        lines.append(f"| {series.key} ({series.goal.words(series.unit)}) | {headline(result)} | "
                     f"{interval} | **{result.verdict}** |")
    return lines


PICTURES = (("bench-key-press.png", "A key press, round by round"),
            ("bench-process-list.png", "Tolvakey less the floor as the process list grows"),
            ("bench-setup-pause.png", "Setup's pause, run by run"),
            ("bench-kit.png", "Setup built with a kit: the check's cost, the pause, the memory"))


def readme_section(data, results, docs, drawn):
    """The goal table and the pictures `drawn` (their files' names), for the README."""
    lines = preamble(data) + [""] + goal_table(results)
    lines += [line for name, words in PICTURES if name in drawn
              for line in ("", f"![{words}]({docs}/{name})")]
    return lines + ["", f"Every table: [{docs}/benchmarks.md]({docs}/benchmarks.md); the runs "
                    f"behind them: [{docs}/benchmarks.jsonl]({docs}/benchmarks.jsonl)."]


def rewrite_between(path, what, lines, create=False):
    """Replaces what lies between the file's markers for `what`, keeping the rest of it."""
    begin, end = (f"<!-- bench: {what}, written by bench/analysis.py -->",
                  f"<!-- bench: end of {what} -->")
    section = "\n".join([begin, ""] + lines + ["", end])
    text = section + "\n"
    if not create or os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            text = file.read()
        pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
        if not pattern.search(text):
            raise DataError(f"{path}: no section between {begin!r} and {end!r}")
        text = pattern.sub(lambda _: section, text)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


# ---- pictures -----------------------------------------------------------------------------------

class Canvas:
    """Where the pictures are drawn and saved: each with its title and what was timed where."""

    def __init__(self, data, docs):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        header = data.header
        timed = ("64-bit twin, NOT the shipped 32-bit programs" if header.get("emulated_32bit")
                 else "the shipped 32-bit programs")
        quick = "; QUICK RUN" if header.get("rounds") == "quick" else ""
        self.subtitle = f"{timed}; {header.get('machine', '').split(';')[0]}{quick}"
        self.plt, self.docs, self.written = plt, docs, []

    def draw(self, rows):
        figure, axes = self.plt.subplots(rows, 1, figsize=(10, 4.6 * rows), layout="constrained")
        return figure, np.atleast_1d(axes)

    def save(self, figure, axes, index):
        for axis in axes:
            # Below the plot, so that no point hides behind it.
            axis.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=2,
                        fontsize="small", frameon=False)
        figure.suptitle(f"{PICTURES[index][1]}\n{self.subtitle}", fontsize="medium")
        path = os.path.join(self.docs, PICTURES[index][0])
        figure.savefig(path, dpi=100, metadata={"Software": None})  # same runs, same bytes
        self.plt.close(figure)
        self.written.append(path)


def bounds(shown, lines):
    """An axis that shows the bulk of the rounds, the intervals and the lines drawn."""
    values = np.concatenate([result.values for result in shown])
    ends = [end for result in shown for end in result.interval if not math.isnan(end)]
    low, high = (min(np.percentile(values, 5), *ends, *lines),
                 max(np.percentile(values, 95), *ends, *lines))
    return low - (high - low) * 0.2, high + (high - low) * 0.2


def strip(axis, x, result, first, limits, width):
    """A series' rounds spread left of x, its estimate and interval right of it; a round beyond
    the axis is drawn on its edge."""
    xs = x - width + np.linspace(-width, width, len(result.values)) * 0.6
    inside = (result.values >= limits[0]) & (result.values <= limits[1])
    axis.plot(xs[inside], result.values[inside], "o", color="tab:blue", alpha=0.5,
              markersize=4, label="each round" if first else None)
    axis.plot(xs[~inside], np.clip(result.values[~inside], *limits), "x", color="tab:blue",
              label="a round beyond the axis, on its edge" if first else None)
    if not math.isnan(result.interval[0]):
        low, high = result.interval
        axis.errorbar([x + width], [result.estimate], [[result.estimate - low],
                                                       [high - result.estimate]],
                      fmt="s", color="black", capsize=6,
                      label=f"{result.series.kind}, 95 % interval" if first else None)
    axis.set_ylim(*limits)


def figure_words(result):
    """A series' estimate and interval, as a picture's title says them."""
    return f"{number(result.estimate, result.series)} ({span(*result.interval, result.series)})"


def key_press_picture(canvas, results):
    """A key press: Tolvakey over the floor, round by round, against the goal, with Tolvanex
    running and not; below, the times themselves, which move with the machine."""
    figure, (ratios, times) = canvas.draw(2)
    shown = [find(results, case, RATIO, (TOLVAKEY, FLOOR)) for case in ("running", "cold")]
    limits = bounds(shown, [1.0, KEY_PRESS_MOST])
    for x, result in enumerate(shown):
        strip(ratios, x, result, x == 0, limits, 0.12)
    ratios.axhline(KEY_PRESS_MOST, color="tab:red", linestyle="--",
                   label=f"goal: the whole interval at most {KEY_PRESS_MOST:g}")
    ratios.axhline(1.0, color="black", linewidth=0.5)
    ratios.set(xticks=[0, 1], xlim=(-0.5, 1.5), ylabel="Tolvakey / floor, same round",
               xticklabels=[f"{CASES[r.series.case][0]} ({len(r.values)} rounds)" for r in shown],
               title="\n".join(f"{CASES[r.series.case][0].split(', ')[1]}: {figure_words(r)}, "
                               f"{r.verdict}" for r in shown))
    for side, colour in ((TOLVAKEY, "tab:blue"), (FLOOR, "tab:orange"), (EMPTY, "tab:grey")):
        result = find(results, "running", MEDIAN, (side,))
        times.plot(result.rounds, result.values, "o-", color=colour, markersize=3, linewidth=0.8,
                   label=PROGRAMS[side[0]] + (" (it only starts and ends)" if side == EMPTY
                                              else ""))
    times.set(xlabel="round", ylabel="CreateProcess to the process's end (ms)", ylim=(0, None),
              title="Tolvanex running, the times themselves: no verdict, they move with the "
                    "machine")
    canvas.save(figure, (ratios, times), 0)


def process_list_picture(canvas, data, results):
    """The process list: Tolvakey less the floor, round by round, against the processes listed,
    with what 5 % of the floor allows where the goal holds, and the growth per process."""
    figure, (axis,) = canvas.draw(1)
    listed = {crowd["extra"]: crowd["listed"] for crowd in data.crowds}
    extras = data.extras()
    shown = [find(results, "running", DIFFERENCE, (TOLVAKEY, FLOOR), extra) for extra in extras]
    allowed = {extra: (KEY_PRESS_MOST - 1) * find(results, "running", MEDIAN, (FLOOR,),
                                                  extra).estimate
               for extra in extras if find(results, "running", RATIO, (TOLVAKEY, FLOOR),
                                           extra).series.goal}
    limits = bounds(shown, [0.0, *allowed.values()])
    for extra, result in zip(extras, shown):
        x = listed.get(extra, extra)
        # On a logarithmic axis a spread in proportion to x looks alike at every crowd.
        strip(axis, x, result, extra == extras[0], limits, x * 0.05)
        if extra in allowed:
            axis.hlines(allowed[extra], x * 0.85, x * 1.15, color="tab:red", linestyle="--",
                        label=f"goal: {KEY_PRESS_MOST - 1:.0%} of the floor's median"
                        if extra == extras[0] else None)
    axis.axhline(0, color="black", linewidth=0.8)
    axis.set(xscale="log", xticks=[listed.get(extra, extra) for extra in extras],
             xticklabels=[listed.get(extra, extra) for extra in extras],
             xlabel="processes in the list: Tolvanex and the system's, then more and more extra",
             ylabel="Tolvakey less the floor, same round (ms)")
    if len(extras) > 1:
        growth_band(axis, results, listed, extras, shown[0])
    canvas.save(figure, (axis,), 1)


def growth_band(axis, results, listed, extras, alone):
    """The growth per extra process since Tolvanex alone, as a band, and the largest crowd's
    verdict in the title."""
    ratio = find(results, "running", RATIO, (TOLVAKEY, FLOOR), extras[-1])
    growth = find(results, "running", GROWTH, (TOLVAKEY, FLOOR), extras[-1])
    start = listed.get(0, 0)
    xs = np.linspace(start, listed.get(extras[-1], extras[-1]), 50)
    if not math.isnan(growth.interval[0]):
        axis.fill_between(xs, *(alone.estimate + slope * (xs - start)
                                for slope in growth.interval), color="tab:green", alpha=0.15,
                          label="growth per extra process since Tolvanex alone, 95 % interval")
    axis.set_title(f"Beside {extras[-1]} extra processes: Tolvakey / floor {figure_words(ratio)}"
                   f", goal at most {KEY_PRESS_MOST:g}: {ratio.verdict}\nTolvakey less the "
                   f"floor per extra process: {figure_words(growth)}", fontsize="medium")


def setup_picture(canvas, results):
    """Setup: its own part of the pause against the goal, on the milliseconds that matter; below,
    the rest of the pause, the system ending and starting programs, which has no goal."""
    figure, (own_axis, rest) = canvas.draw(2)
    own = find(results, "setup", EVERY, (OWN_PART,))
    own_axis.axhspan(PAUSE_LOW_MS, PAUSE_HIGH_MS, color="tab:green", alpha=0.15,
                     label=f"goal: {own.series.goal.words(own.series.unit)}")
    own_axis.plot(own.rounds, own.values, "o", color="tab:blue", markersize=4,
                  label="msttss22L.exe's end to Install.exe's creation, as the system records "
                        "them")
    seen = np.concatenate([own.values, [PAUSE_LOW_MS, PAUSE_HIGH_MS]])
    own_axis.set(xlabel="Setup run", ylabel="ms", ylim=(seen.min() - 5, seen.max() + 5),
                 title=f"Setup's own part of the pause: {own.verdict} ({headline(own)})")
    for field, colour in (("going_ms", "tab:grey"), ("coming_up_ms", "tab:orange"),
                          ("probe_start_ms", "tab:brown")):
        result = find(results, "setup", MEDIAN, (("Setup", field),))
        rest.plot(result.rounds, result.values, "o-", color=colour, markersize=3, linewidth=0.8,
                  label=FIELDS[field] + (", a stand-in Bench.exe starts after each run"
                                         if field == "probe_start_ms" else ""))
    rest.set(xlabel="Setup run", ylabel="ms", ylim=(0, None),
             title="The rest of the pause: the system ending and starting programs (no goal)")
    canvas.save(figure, (own_axis, rest), 2)


def kit_picture(canvas, data, results):
    """Setup built with a kit: the check's cost over sha256sum's, round by round, against the
    goal; the pause of every run, against its goal, which the check of a large kit lengthens; the
    peak memory of every round, against the growth allowed from the smallest kit."""
    sizes, peak_sizes = data.sizes("kit"), data.sizes("peak memory")
    # One colour a size; Setup built with its kit drawn with dots, Setup without one with crosses.
    colours = dict(zip(sorted(set(sizes) | set(peak_sizes)),
                       ("tab:blue", "tab:orange", "tab:green", "tab:purple")))
    markers = {WITH_KIT: "o", "Setup": "x"}
    figure, (cost_axis, pause_axis, peak_axis) = canvas.draw(3)
    largest = sizes[-1]
    cost = find(results, "kit", OVER, ((WITH_KIT, "ms", largest), ("Setup", "ms", largest),
                                       (SHA256SUM, "ms", largest)))
    strip(cost_axis, 0, cost, True, bounds([cost], [1.0, KIT_CHECK_MOST]), 0.12)
    cost_axis.axhline(KIT_CHECK_MOST, color="tab:red", linestyle="--",
                      label=f"goal: the whole interval at most {KIT_CHECK_MOST:g}")
    cost_axis.set(xticks=[0], xlim=(-0.5, 0.5), xticklabels=[f"{len(cost.values)} rounds"],
                  ylabel="check / sha256sum, same round")
    cost_axis.set_title(f"The check of a {largest} MB Install.exe (Setup built with its kit less "
                        f"Setup) over sha256sum on the same file:\n{figure_words(cost)}, "
                        f"{cost.verdict}", fontsize="medium")

    pause_axis.axhspan(PAUSE_LOW_MS, PAUSE_HIGH_MS, color="tab:green", alpha=0.15,
                       label=f"goal: {PAUSE_GOAL.words(' ms')}")
    seen = [PAUSE_LOW_MS, PAUSE_HIGH_MS]
    for install_mb in sizes:
        for program in (WITH_KIT, "Setup"):
            result = find(results, "kit", EVERY if program == WITH_KIT else MEDIAN,
                          ((program, "setup_ms", install_mb),))
            pause_axis.plot(result.rounds, result.values, markers[program], markersize=5,
                            color=colours[install_mb],
                            label=f"{program_name('kit', program)}, {install_mb} MB Install.exe"
                                  + (f": {result.verdict}" if result.verdict else ""))
            seen += list(result.values)
    pause_axis.set(xlabel="round", ylabel="ms", ylim=(min(seen) - 20, max(seen) + 20))
    pause_axis.set_title("Setup's own part of the pause, msttss22L.exe's end to Install.exe's "
                         "creation,\nwithin which Setup built with its kit checks Install.exe",
                         fontsize="medium")

    if peak_sizes:
        growth = find(results, "peak memory", DIFFERENCE,
                      ((WITH_KIT, "peak_mb", peak_sizes[-1]), (WITH_KIT, "peak_mb", peak_sizes[0])))
        smallest = find(results, "peak memory", MEDIAN, ((WITH_KIT, "peak_mb", peak_sizes[0]),))
        peak_axis.axhspan(smallest.estimate, smallest.estimate + PEAK_GROWTH_BELOW_MB,
                          color="tab:green", alpha=0.15,
                          label=f"goal: a growth {growth.series.goal.words(' MB')} above the "
                                f"{peak_sizes[0]} MB kit's median")
        shown = [((WITH_KIT, "peak_mb", install_mb),) for install_mb in peak_sizes]
        shown.append((("Setup", "peak_mb", peak_sizes[-1]),))
        for sides in shown:
            program, _, install_mb = side_parts(sides[0])
            result = find(results, "peak memory", MEDIAN, sides)
            peak_axis.plot(result.rounds, result.values, markers[program] + "-", markersize=5,
                           linewidth=0.8, color=colours[install_mb],
                           label=f"{program_name('peak memory', program)}, {install_mb} MB "
                                 "Install.exe")
        peak_axis.set(xlabel="round", ylabel="MB", ylim=(0, None))
        peak_axis.set_title(f"Peak memory, the largest resident set Linux counts: from "
                            f"{peak_sizes[0]} MB to {peak_sizes[-1]} MB it grows by\n"
                            f"{figure_words(growth)}, {growth.verdict}", fontsize="medium")
    for axis in (pause_axis, peak_axis):
        axis.xaxis.get_major_locator().set_params(integer=True)
    canvas.save(figure, (cost_axis, pause_axis, peak_axis), 3)


def pictures(data, results, docs):
    canvas = Canvas(data, docs)
    key_press_picture(canvas, results)
    process_list_picture(canvas, data, results)
    setup_picture(canvas, results)
    if data.sizes("kit"):
        kit_picture(canvas, data, results)
    return canvas.written


# ---- the commands -------------------------------------------------------------------------------

def report(arguments):
    data = load(arguments.runs)
    results = compute_all(data)
    os.makedirs(arguments.docs, exist_ok=True)
    written = pictures(data, results, arguments.docs)
    path = os.path.join(arguments.docs, "benchmarks.md")
    rewrite_between(path, "figures", full_tables(data, results), create=True)
    written.append(path)
    if arguments.readme:
        link = os.path.relpath(arguments.docs, os.path.dirname(os.path.abspath(arguments.readme)))
        drawn = [os.path.basename(path) for path in written]
        rewrite_between(arguments.readme, "goals", readme_section(data, results, link, drawn))
        written.append(arguments.readme)
    print("\n".join(preamble(data) + [""] + goal_table(results)))
    print("\nWritten: " + ", ".join(written))


@dataclass
class Comparison:
    old: Result
    new: Result
    change: float  # new less old, difference of medians
    interval: tuple
    p: float = math.nan  # corrected by Holm's method
    verdict: str = "too few runs"


def compare_results(old_results, new_results):
    """The series both runs have that a comparison judges, each with its verdict, and the plain
    medians, shown without one."""
    from statsmodels.stats.multitest import multipletests

    olds = {result.series.key: result for result in old_results}
    pairs = [(olds[new.series.key], new) for new in new_results if new.series.key in olds]
    medians = [(old, new) for old, new in pairs if new.series.kind == MEDIAN]
    judged = [Comparison(old, new, float(difference_of_medians(new.values, old.values))
                         if len(new.values) and len(old.values) else math.nan,
                         bootstrap((new.values, old.values), difference_of_medians, paired=False))
              for old, new in pairs if new.series.judged]
    # With too few runs the U test cannot reach the threshold a series faces when it alone
    # changed; such a series would only ever read "no change".
    testable = [row for row in judged if 2 / special.comb(
        len(row.old.values) + len(row.new.values), len(row.old.values)) <= ALPHA / len(judged)]
    if testable:
        changed, corrected, _, _ = multipletests(
            [stats.mannwhitneyu(row.new.values, row.old.values).pvalue for row in testable],
            alpha=ALPHA, method="holm")
        for row, change, p in zip(testable, changed, corrected):
            row.p = float(p)
            row.verdict = ("no change shown" if not change else CHANGED
                           if row.new.series.judged == CHANGED else
                           "slower" if row.change > 0 else "faster")
    return judged, medians


def compare(arguments):
    old, new = load(arguments.old), load(arguments.new)
    judged, medians = compare_results(compute_all(old), compute_all(new))
    for name, data in (("old", old), ("new", new)):
        print(f"{name}: {data.path}: {data.header.get('build')}; recorded "
              f"{data.header.get('started')}")
    if old.header.get("machine") != new.header.get("machine"):
        print("WARNING: the two were recorded on different machines or Wine settings.")
    if old.header.get("emulated_32bit") != new.header.get("emulated_32bit"):
        print("WARNING: one timed the 32-bit programs, the other the 64-bit twin.")
    print(f"\nEach verdict rests on a measure taken against a floor within a round or a run, so "
          f"that what the machine does to both cancels out: the Mann-Whitney U test of new "
          f"against old, two-sided, p corrected by Holm's method for the {len(judged)} series "
          f"judged together, a change where it is below {ALPHA:g}. \"too few runs\": the test "
          "could not reach its threshold with so few.\n")
    print("| series | old, median of its rounds | new | new less old (95 %) | p, corrected | "
          "verdict |\n|---|--:|--:|--:|--:|---|")
    for row in judged:
        series, (old_median, new_median) = row.new.series, (
            np.median(values) if len(values) else math.nan
            for values in (row.old.values, row.new.values))
        print(f"| {series.key} | {number(old_median, series)} | "
              f"{number(new_median, series)} | {number(row.change, series)} "
              f"({span(*row.interval, series)}) | {'–' if math.isnan(row.p) else f'{row.p:.2g}'}"
              f" | {row.verdict} |")
    print("\nThe times themselves, without verdicts: they move with the machine.\n\n"
          "| series | old | new | new / old |\n|---|--:|--:|--:|")
    for old_result, new_result in medians:
        series = new_result.series
        print(f"| {series.key} | {number(old_result.estimate, series)} | "
              f"{number(new_result.estimate, series)} | "
              f"{new_result.estimate / old_result.estimate:.3f} |")
    print(f"\nOf {len(judged)} series judged: " + "; ".join(
        f"{verdict} in {sum(row.verdict == verdict for row in judged)}" for verdict in
        ("slower", "faster", CHANGED, "no change shown", "too few runs")) + ".")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    reporting = commands.add_parser("report", help="figures, tables and pictures of a run")
    reporting.add_argument("runs")
    reporting.add_argument("--docs", required=True, help="folder for the tables and pictures")
    reporting.add_argument("--readme", help="a README whose goal table to rewrite")
    comparing = commands.add_parser("compare", help="new run against old, series by series")
    comparing.add_argument("old")
    comparing.add_argument("new")
    arguments = parser.parse_args(argv)
    try:
        (report if arguments.command == "report" else compare)(arguments)
    except DataError as error:
        print(f"analysis: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
