#!/usr/bin/env bash
# Runs one linter over every file of its language in the tree and fails on any finding:
#   check_lint.sh flake8       the Python, with the tree's .flake8 (width 100, complexity 10)
#   check_lint.sh shellcheck   the shell, with shellcheck -x and the tree's .shellcheckrc
# A project file (as git lists them) is Python or shell by its name (.py, .sh) or its first line
# (a python3 or bash interpreter, or "# shellcheck shell=bash" in a file that is only sourced). Before the tree, the
# linter is shown a scratch file whose findings are known, and must report exactly those: a
# linter that reports nothing, or a setting that lets everything through, would pass any tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
linter=${1:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The project's files of a language, as git lists them (what .gitignore leaves out is not the
# project's, as for the no_hosts test): those named *.EXTENSION, and those without an extension
# whose first line matches PATTERN.
sources() {
    local extension=$1 pattern=$2 file name
    while IFS= read -r -d '' file; do
        name=${file##*/}
        [ -f "$file" ] || continue # removed, not yet committed
        if [[ $name == *."$extension" ]] ||
            { [[ $name != *.* ]] && [[ $(head -n 1 "$file") =~ $pattern ]]; }; then
            echo "$file"
        fi
    done < <(git ls-files --cached --others --exclude-standard -z | sort -zu)
}

# Fails unless the linter found in the scratch file what it holds: "CODE@LINE ...", in order.
expect() {
    local found=$1 holds=$2
    if [ "$found" != "$holds" ]; then
        echo "check_lint: $linter found \"$found\" in a scratch file that holds \"$holds\":"
        echo "check_lint: it cannot be trusted with the tree"
        exit 1
    fi
}

case $linter in
flake8)
    # A line of 100 characters, as wide as the tree allows, one of 101, and a function of
    # complexity 11.
    long=$(printf '%*s' 90 '' | tr ' ' x)
    {
        echo "WIDTH = \"$long\""
        echo "WIDER = \"${long}x\""
        printf '\n\ndef tangled(n):\n'
        for value in 1 2 3 4 5 6 7 8 9 10; do
            printf '    if n == %d:\n        return 0\n' "$value"
        done
        printf '    return 1\n'
    } >"$scratch/finding.py"
    found=$({ flake8 "$scratch/finding.py" || true; } |
        sed -E 's/^[^:]*:([0-9]+):[0-9]+: ([A-Z][0-9]+) .*/\2@\1/' | paste -sd ' ')
    expect "$found" "E501@2 C901@5"
    mapfile -t files < <(sources py '^#!.*python3?$')
    flake8 "${files[@]}"
    ;;
shellcheck)
    # A && B || C taken for if-then-else, and a variable that only a sourced file reads, known to
    # be read only where the source is followed (-x, and the tree's .shellcheckrc to find the
    # sourced file beside the script).
    cat >"$scratch/finding.sh" <<'SCRATCH'
#!/usr/bin/env bash
GREETING=hello
# shellcheck source=greet
source "$(dirname "$0")/greet"
[ -d "$1" ] && cd "$1" || cd /
greet
SCRATCH
    cat >"$scratch/greet" <<'SCRATCH'
# shellcheck shell=bash
greet() { echo "$GREETING"; }
SCRATCH
    cp .shellcheckrc "$scratch/"
    found=$({ shellcheck -x -f gcc "$scratch/finding.sh" || true; } |
        sed -E 's/^[^:]*:([0-9]+):.*\[(SC[0-9]+)\]$/\2@\1/' | paste -sd ' ')
    expect "$found" "SC2015@5"
    mapfile -t files < <(sources sh '^#!.*(bash|sh)$|^# shellcheck shell=')
    shellcheck -x "${files[@]}"
    ;;
*)
    echo "usage: check_lint.sh flake8|shellcheck" >&2
    exit 2
    ;;
esac
echo "check_lint: $linter found nothing in ${#files[@]} files"
