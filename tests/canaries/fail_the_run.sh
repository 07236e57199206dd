#!/usr/bin/env bash
# Shows that every canary of a tree (every test labelled canary) fails the CTest run when its
# runner answers 0 whatever happens, and is skipped, never passed, when its runner answers 77, the
# status of a skipped test. Usage: fail_the_run.sh CTEST TREE
# The runner is the first word of the canary's command as CMake registered it: the emulator, the
# interpreter, the test program itself. The canaries run in CTest runs of their own, in a folder of
# their own, so the tree's Testing/Temporary/LastTest.log stays the real run's.
set -euo pipefail
# shellcheck source=SCRIPTDIR/verdicts.sh
source "$(dirname "${BASH_SOURCE[0]}")/verdicts.sh"
ctest=$1 tree=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
for answer in 0 77; do
    # CTest reads the tree's test files with its own add_test; this one puts the answer first.
    cat >"$dir/CTestTestfile.cmake" <<EOF
function(add_test name runner)
    _add_test(\${name} /bin/sh -c "exit $answer" \${ARGN})
endfunction()
subdirs("$tree")
EOF
    want=Failed
    [ "$answer" = 0 ] || want=Skipped
    echo "== every canary's runner answering $answer: each must be reported $want"
    out=$("$ctest" --test-dir "$dir" -L '^canary$' 2>&1) || true
    echo "$out"
    verdicts=$(ctest_verdicts <<<"$out")
    if [ -z "$verdicts" ]; then
        echo "FAILED: no canary ran"
        status=1
    fi
    while read -r name verdict; do
        if [ "$verdict" != "$want" ]; then
            echo "FAILED: $name was reported $verdict with its runner answering $answer"
            status=1
        fi
    done <<<"$verdicts"
done
exit $status
