"""The benchmark's analysis (bench/analysis.py) on small recorded fixtures, without Wine.

fixture.jsonl holds runs in the format Bench.exe and scripts/bench write (format 3), with figures
chosen so that the answers are known: Tolvakey is 1.02 times the floor in every round with
Tolvanex running (to within 0.4 %) and 1.45 times it when Tolvanex is not running, Setup's own
part of the pause is out of its goal in one run of five, and Setup uses 3 ms more processor time
than the floor. With the kits: the check of the 256 MB Install.exe costs 1.44 to 1.46 times
sha256sum in each round; Setup built with the 2 MB kit keeps its pause, while the check of the
256 MB one, which lies within it, takes it past its goal in every run; Setup built with its kit
has a peak memory 52 KB larger with the 256 MB kit than with the 2 MB one in every round.

same-1.jsonl and same-2.jsonl are two runs of one build, sleep.jsonl a run of a Tolvakey that
sleeps 20 ms before it writes the clipboard, recorded one after the other on one machine
(docs/bench-compare/, docs/benchmarks.md), each cut to the first 8 rounds of each series and its
header's plan to match. They are of format 2, which has no kit case nor peak memory.
"""

import contextlib
import io
import json
import math
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))

import analysis  # noqa: E402

FIXTURE, SAME_1, SAME_2, SLEEP = (os.path.join(HERE, name) for name in (
    "fixture.jsonl", "same-1.jsonl", "same-2.jsonl", "sleep.jsonl"))


def fixture_text():
    with open(FIXTURE, encoding="utf-8") as file:
        return file.read()


class GoalVerdicts(unittest.TestCase):
    def test_at_most_judges_the_whole_interval(self):
        rows = [
            # low, high, goal, verdict
            (0.98, 1.04, 1.05, "met"),
            (1.00, 1.05, 1.05, "met"),  # the interval's edge on the goal still meets it
            (1.04, 1.06, 1.05, "undecided"),
            (1.05, 1.06, 1.05, "undecided"),  # only its lower edge on the goal
            (1.051, 1.10, 1.05, "not met"),
            (-0.3, -0.1, 0.0, "met"),
            (math.nan, math.nan, 1.05, "undecided"),  # too few runs for an interval
        ]
        for low, high, goal, verdict in rows:
            with self.subTest(low=low, high=high, goal=goal):
                result = analysis.Result(None, [], [], (low + high) / 2, (low, high))
                self.assertEqual(analysis.Goal(goal).verdict(result), verdict)

    def test_less_than_leaves_the_bound_out(self):
        rows = [
            # low, high, verdict against "less than 4"
            (3.0, 3.9, "met"),
            (3.5, 4.0, "undecided"),  # at most 4 would be met
            (4.0, 4.0, "not met"),
            (4.0, 4.5, "not met"),
            (-0.1, 0.1, "met"),
        ]
        goal = analysis.Goal(4.0, below=True)
        for low, high, verdict in rows:
            with self.subTest(low=low, high=high):
                result = analysis.Result(None, [], [], (low + high) / 2, (low, high))
                self.assertEqual(goal.verdict(result), verdict)

    def test_every_run_within_its_band(self):
        rows = [
            ([1000.0, 1050.0, 1020.0], "met"),
            ([999.9, 1010.0], "not met"),
            ([1010.0, 1050.1], "not met"),
            ([], "undecided"),
        ]
        goal = analysis.Goal(1050.0, 1000.0, every_run=True)
        for values, verdict in rows:
            with self.subTest(values=values):
                result = analysis.Result(None, [], analysis.np.array(values), math.nan,
                                         (math.nan, math.nan))
                self.assertEqual(goal.verdict(result), verdict)


class FiguresOfTheFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = analysis.compute_all(analysis.load(FIXTURE))
        cls.goals = [result for result in cls.results if result.series.goal]

    def test_the_interval_holds_the_known_ratio(self):
        ratio = analysis.find(self.results, "running", analysis.RATIO,
                              (analysis.TOLVAKEY, analysis.FLOOR))
        low, high = ratio.interval
        self.assertTrue(low <= 1.02 <= high, ratio.interval)
        # Rounds resampled together: each round's wobble is 0.4 % at most, so is the interval's.
        self.assertLess(high - low, 0.02, ratio.interval)

    def test_the_goals_figures_and_verdicts(self):
        rows = [
            # case, figure, verdict
            ("cold", "1.450", "not met"),
            ("running", "1.019", "met"),
            ("running", "0.971", "met"),  # beside the largest crowd
            ("setup", "4 of 5 runs within", "not met"),  # only the runs the system split
            ("kit", "1.445", "met"),  # the check of 256 MB over sha256sum
            ("kit", "4 of 4 runs within", "met"),  # Setup built with the 2 MB kit's pause
            ("kit", "0 of 4 runs within", "not met"),  # and with the 256 MB kit's
            ("processor time", "3.0 ms", "met"),
            ("peak memory", "0.05 MB", "met"),  # from the 2 MB kit to the 256 MB one
        ]
        self.assertEqual(len(self.goals), len(rows))
        for result, (case, figure, verdict) in zip(self.goals, rows):
            with self.subTest(result.series.key):
                self.assertEqual(result.series.case, case)
                self.assertEqual(analysis.headline(result), figure)
                self.assertEqual(result.verdict, verdict)

    def test_each_series_is_defined_once(self):
        keys = [result.series.key for result in self.results]
        self.assertEqual(len(keys), len(set(keys)))

    def test_report_writes_tables_pictures_and_readme_goals(self):
        with tempfile.TemporaryDirectory() as folder:
            readme = os.path.join(folder, "README.md")
            docs = os.path.join(folder, "docs")
            os.makedirs(docs)
            begin, end = ("<!-- bench: goals, written by bench/analysis.py -->",
                          "<!-- bench: end of goals -->")
            with open(readme, "w", encoding="utf-8") as file:
                file.write(f"before\n{begin}\nold\n{end}\nafter\n")
            kept = "\n## Written by hand, kept\n"
            with open(os.path.join(docs, "benchmarks.md"), "w", encoding="utf-8") as file:
                file.write("<!-- bench: figures, written by bench/analysis.py -->\nold\n"
                           f"<!-- bench: end of figures -->\n{kept}")
            with contextlib.redirect_stdout(io.StringIO()):
                status = analysis.main(["report", FIXTURE, "--docs", docs, "--readme", readme])
            self.assertEqual(status, 0)
            for name in ("benchmarks.md", "bench-key-press.png", "bench-process-list.png",
                         "bench-setup-pause.png", "bench-kit.png"):
                with self.subTest(file=name):
                    self.assertGreater(os.path.getsize(os.path.join(docs, name)), 0)
            with open(readme, encoding="utf-8") as file:
                text = file.read()
            self.assertTrue(text.startswith("before\n") and text.endswith("after\n"))
            self.assertNotIn("\nold\n", text)
            self.assertIn("| **not met** |", text)
            self.assertIn("](docs/bench-key-press.png)", text)
            self.assertIn("](docs/bench-kit.png)", text)
            with open(os.path.join(docs, "benchmarks.md"), encoding="utf-8") as file:
                figures = file.read()
            self.assertTrue(figures.endswith(kept), figures[-200:])
            self.assertIn("| Tolvakey / floor, ratio of medians (goal: at most 1.05) |", figures)


def kit_runs(data, case, program, install_mb):
    """The fixture's runs of a program of a kit case, by round, to be changed in place."""
    return {run["round"]: run for run in data.runs
            if (run["case"], run["program"], run.get("install_mb")) == (case, program, install_mb)}


def check_costs(times):
    """Setup built with the 256 MB kit made slower than Setup without it by `times` the
    sha256sum of its round."""
    def change(data):
        sha256sum = kit_runs(data, "kit", "sha256sum", 256)
        for round_, run in kit_runs(data, "kit", analysis.WITH_KIT, 256).items():
            run["ms"] = (kit_runs(data, "kit", "Setup", 256)[round_]["ms"]
                         + times * sha256sum[round_]["ms"])
    return change


def peak_grows(mb):
    """Setup built with the 256 MB kit given a peak `mb` larger than with the 2 MB kit."""
    def change(data):
        for round_, run in kit_runs(data, "peak memory", analysis.WITH_KIT, 256).items():
            run["peak_mb"] = kit_runs(data, "peak memory", analysis.WITH_KIT, 2)[round_][
                "peak_mb"] + mb
    return change


def own_part(install_mb, round_, ms):
    """Setup's own part of the pause of Setup built with a kit set in one round."""
    def change(data):
        kit_runs(data, "kit", analysis.WITH_KIT, install_mb)[round_]["setup_ms"] = ms
    return change


def every_own_part(install_mb, ms):
    def change(data):
        for round_ in kit_runs(data, "kit", analysis.WITH_KIT, install_mb):
            own_part(install_mb, round_, ms)(data)
    return change


class KitGoals(unittest.TestCase):
    """Each goal of the kit's cases met and missed, on the fixture changed."""

    COST = ("Setup built with a kit: (Setup built with its kit less Setup without a kit) / "
            "sha256sum, 256 MB Install.exe, difference of medians over a median")
    PAUSE_2, PAUSE_256 = (f"Setup built with a kit: Setup built with its kit: Setup's own part of "
                          f"the pause, {size} MB Install.exe, every run" for size in (2, 256))
    GROWTH = ("Setup's peak memory: Setup built with its kit (256 MB Install.exe) less Setup built "
              "with its kit (2 MB Install.exe), difference of medians")
    rows = [
        # what, the change, the goal, its verdict
        ("the check twice sha256sum", check_costs(2.0), COST, "not met"),
        ("the check 1.7 times sha256sum", check_costs(1.7), COST, "not met"),
        ("the check exactly 1.6 times sha256sum", check_costs(1.6), COST, "met"),
        ("Setup without its check", check_costs(0.0), COST, "met"),
        ("the peak grows with the file", peak_grows(254.0), GROWTH, "not met"),
        ("the peak grows by exactly 4 MB", peak_grows(4.0), GROWTH, "not met"),
        ("the peak grows by 3.9 MB", peak_grows(3.9), GROWTH, "met"),
        ("the 2 MB kit's pause short in one run", own_part(2, 3, 999.9), PAUSE_2, "not met"),
        ("the 2 MB kit's pause long in one run", own_part(2, 1, 1050.1), PAUSE_2, "not met"),
        ("the 256 MB kit checked before the pause", every_own_part(256, 1012.0), PAUSE_256,
         "met"),
    ]

    def test_each_goal_met_and_missed(self):
        for what, change, key, verdict in self.rows:
            with self.subTest(what):
                data = analysis.load(FIXTURE)
                change(data)
                results = {result.series.key: result for result in analysis.compute_all(data)}
                self.assertEqual(results[key].verdict, verdict)


class OlderFormat(unittest.TestCase):
    """A run of format 2 has no kit case and no peak memory: read, it gives neither, and a
    comparison with a run of format 3 judges only what both have."""

    def test_no_kit_series_nor_picture(self):
        results = analysis.compute_all(analysis.load(SAME_1))
        self.assertEqual({result.series.case for result in results} & set(analysis.SIZED), set())
        with tempfile.TemporaryDirectory() as folder:
            readme = os.path.join(folder, "README.md")
            with open(readme, "w", encoding="utf-8") as file:
                file.write("<!-- bench: goals, written by bench/analysis.py -->\n"
                           "<!-- bench: end of goals -->\n")
            docs = os.path.join(folder, "docs")
            with contextlib.redirect_stdout(io.StringIO()):
                status = analysis.main(["report", SAME_1, "--docs", docs, "--readme", readme])
            self.assertEqual(status, 0)
            self.assertFalse(os.path.exists(os.path.join(docs, "bench-kit.png")))
            with open(readme, encoding="utf-8") as file:
                text = file.read()
            self.assertIn("bench-setup-pause.png", text)
            self.assertNotIn("bench-kit.png", text)

    def test_a_comparison_with_format_3_judges_what_both_have(self):
        judged, _ = analysis.compare_results(analysis.compute_all(analysis.load(SAME_1)),
                                             analysis.compute_all(analysis.load(FIXTURE)))
        cases = {row.new.series.case for row in judged}
        self.assertEqual(cases, {"cold", "running", "setup", "processor time"})


def without_line(text, predicate):
    return "".join(line for line in text.splitlines(keepends=True) if not predicate(line))


def with_header(text, change):
    lines = text.splitlines(keepends=True)
    header = json.loads(lines[0])
    change(header)
    return json.dumps(header, ensure_ascii=False) + "\n" + "".join(lines[1:])


class BrokenFiles(unittest.TestCase):
    """A runs file that is malformed, truncated or not what was planned gives a clear error
    naming the file and the line, never a figure."""

    rows = [
        # what, the fixture changed, words the error must hold
        ("empty file", lambda text: "", "empty"),
        ("cut off mid-line", lambda text: text[:-30], "truncated"),
        ("cut off after a whole line", lambda text: text[:text.rindex('{"record": "file"')],
         "cut short"),
        ("a run left out", lambda text: without_line(
            text, lambda line: '"program": "Tolvakey", "round": 3, "extra": 300,' in line),
         "plans 48 runs of case 'running', the file holds 47 (Tolvakey beside 300 extra lacks "
         "round 3)"),
        ("no plan in the header",
         lambda text: with_header(text, lambda header: header.pop("planned_runs")),
         "line 1: the header records no planned number of runs"),
        ("more runs than planned", lambda text: with_header(
            text, lambda header: header["planned_runs"].update(setup=11)),
         "plans 11 runs of case 'setup', the file holds 12"),
        ("a case nobody planned",
         lambda text: with_header(text, lambda header: header["planned_runs"].pop("cold")),
         "plans 0 runs of case 'cold', the file holds 8"),
        ("no header", lambda text: text[text.index("\n") + 1:], "no header"),
        ("another format", lambda text: text.replace('"format": 3', '"format": 1', 1),
         "format 1, this analysis reads formats 2 and 3"),
        ("a kit case in format 2", lambda text: text.replace('"format": 3', '"format": 2', 1),
         "case 'kit' in a file of format 2, which has none"),
        ("a kit run without its size", lambda text: text.replace(
            '"program": "sha256sum", "round": 2, "install_mb": 256, ',
            '"program": "sha256sum", "round": 2, ', 1),
         "'install_mb' missing or not a size in MB"),
        ("a kit run left out", lambda text: without_line(
            text, lambda line: '"program": "Setup built with its kit", "round": 3, "install_mb": '
                               '256,' in line and '"case": "kit"' in line),
         "plans 20 runs of case 'kit', the file holds 19 (Setup built with its kit with 256 MB "
         "lacks round 3)"),
        ("two sizes of a kit run the same",
         lambda text: text.replace('"case": "kit", "program": "Setup", "round": 2, '
                                   '"install_mb": 2,', '"case": "kit", "program": "Setup", '
                                   '"round": 2, "install_mb": 256,', 1),
         "round 2 of Setup in case 'kit' recorded again (first at line"),
        ("a peak as text",
         lambda text: text.replace('"peak_mb": 14.6015625,', '"peak_mb": "14.6",', 1),
         "'peak_mb' missing or not a measure"),
        ("not JSON", lambda text: text.replace('{"record": "crowd"', '{"record" "crowd"', 1),
         "not a JSON record"),
        ("a time as text", lambda text: text.replace('"ms": 41.0,', '"ms": "fast",', 1),
         "'ms' missing or not a measure"),
        ("a negative time", lambda text: text.replace('"ms": 41.0,', '"ms": -41.0,', 1),
         "'ms' missing or not a measure"),
        ("a part of the pause as text",
         lambda text: text.replace('"setup_ms": 1012.4', '"setup_ms": "long"', 1),
         "'setup_ms' missing or not a measure"),
        ("round missing", lambda text: text.replace('"round": 1, "extra": 300', '"extra": 300', 1),
         "'round' missing"),
        ("unknown case", lambda text: text.replace('"case": "cold"', '"case": "col"', 1),
         "unknown case"),
        ("a round recorded twice",
         lambda text: text.replace('"case": "cold", "program": "floor", "round": 2,',
                                   '"case": "cold", "program": "floor", "round": 1,', 1),
         "recorded again (first at line"),
    ]

    def test_each_gives_an_error_with_its_place(self):
        with tempfile.TemporaryDirectory() as folder:
            for what, change, words in self.rows:
                with self.subTest(what):
                    path = os.path.join(folder, "runs.jsonl")
                    broken = change(fixture_text())
                    self.assertNotEqual(broken, fixture_text(), "the row changes nothing")
                    with open(path, "w", encoding="utf-8") as file:
                        file.write(broken)
                    with self.assertRaises(analysis.DataError) as caught:
                        analysis.load(path)
                    self.assertIn(words, str(caught.exception))
                    self.assertIn(path, str(caught.exception))

    def test_the_command_fails_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "runs.jsonl")
            with open(path, "w", encoding="utf-8") as file:
                file.write(fixture_text()[:-30])
            docs = os.path.join(folder, "docs")
            errors, output = io.StringIO(), io.StringIO()
            with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(output):
                status = analysis.main(["report", path, "--docs", docs])
            self.assertEqual(status, 2)
            self.assertIn("truncated", errors.getvalue())
            self.assertEqual(output.getvalue(), "")
            self.assertFalse(os.path.exists(docs))


def verdicts(old, new):
    """Each judged series' verdict, by the program it judges: the first side's."""
    judged, _ = analysis.compare_results(old, new)
    found = {}
    for row in judged:
        found.setdefault(row.new.series.sides[0][0], {})[row.new.series.key] = row.verdict
    return found


class Comparing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.same_1, cls.same_2, cls.sleep = (analysis.compute_all(analysis.load(path))
                                             for path in (SAME_1, SAME_2, SLEEP))

    def test_the_same_build_twice_changes_nothing(self):
        for program, rows in verdicts(self.same_1, self.same_2).items():
            for key, verdict in rows.items():
                with self.subTest(key):
                    self.assertEqual(verdict, "no change shown")

    def test_a_sleeping_tolvakey_is_slower_in_every_case_and_nothing_else_changed(self):
        found = verdicts(self.same_2, self.sleep)
        # The floor and the empty program are what the others are measured against: their own
        # times move with the machine, and get no verdict.
        self.assertEqual(sorted(found), ["Setup", "Tolvakey"])
        self.assertEqual(len(found["Tolvakey"]), 5)  # not running, then beside 0 to 300 extra
        for program, expected in (("Tolvakey", "slower"), ("Setup", "no change shown")):
            for key, verdict in found[program].items():
                with self.subTest(key):
                    self.assertEqual(verdict, expected)

    def test_a_change_where_the_direction_does_not_matter_is_called_changed(self):
        data = analysis.load(SAME_2)
        for run in data.runs:
            if run.get("setup_ms") is not None:
                run["setup_ms"] -= 30.0
        found = verdicts(self.same_1, analysis.compute_all(data))
        changed = {key: verdict for key, verdict in found["Setup"].items() if "own part" in key}
        self.assertEqual(list(changed.values()), ["changed"], changed)

    def test_a_change_the_u_test_alone_would_call_does_not_survive_the_correction(self):
        # Eight rounds against eight, three and a half ranks apart: p is 0.02 for this series
        # alone, 0.17 once corrected for the eight series judged with it.
        key = "Key press, Tolvanex running: Tolvakey / floor, ratio of medians"
        old, new = analysis.compute_all(analysis.load(SAME_1)), self.same_1
        new = [analysis.Result(r.series, r.rounds, r.values, r.estimate, r.interval)
               for r in new]
        for results, shift in ((old, 0.0), (new, 3.5)):
            result = next(r for r in results if r.series.key == key)
            result.values = analysis.np.arange(8.0) + 1.0 + shift
        alone = analysis.stats.mannwhitneyu(
            *(next(r for r in results if r.series.key == key).values for results in (new, old)))
        self.assertLess(alone.pvalue, 0.05)
        judged, _ = analysis.compare_results(old, new)
        self.assertEqual(len(judged), 8)
        self.assertEqual({row.new.series.key: row.verdict for row in judged}[key],
                         "no change shown")
        only = [r for r in new if r.series.key == key or not r.series.judged]
        judged, _ = analysis.compare_results(old, only)
        self.assertEqual([row.verdict for row in judged], ["slower"])

    def test_too_few_runs_are_said_so_not_read_as_no_change(self):
        # Four rounds against four: the U test's smallest p, 2/70, cannot pass a threshold
        # shared among the series.
        few = analysis.compute_all(analysis.load(FIXTURE))
        judged, _ = analysis.compare_results(few, few)
        rows = {row.new.series.key: row.verdict for row in judged}
        self.assertEqual(rows["Key press, Tolvanex not running: Tolvakey / floor, ratio of "
                              "medians"], "too few runs")
        self.assertEqual(rows["Key press, Tolvanex running: Tolvakey / floor, ratio of medians"],
                         "no change shown")


if __name__ == "__main__":
    unittest.main()
