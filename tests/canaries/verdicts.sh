# shellcheck shell=bash
# Sourced: ctest_verdicts reads a CTest run's output and prints each test's name and verdict, a
# line each ("canary_check Passed"; also Failed, Skipped, Not Run, Timeout, Exception...), from
# CTest's progress lines: "  1/4 Test  #4: canary_check ..........   Passed    0.00 sec".
ctest_verdicts() {
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+( Run)?).*/\1 \3/p'
}
