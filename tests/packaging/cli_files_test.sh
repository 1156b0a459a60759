#!/usr/bin/env bash
# The texts of the tree that are made from the table of options (the manual
# page's OPTIONS, the option lists of the bash, zsh and fish completions) are
# the ones the table makes now: a change of the table without its texts fails
# here and shows the difference.
#
# Usage: cli_files_test.sh TOOL KIND FILE [KIND FILE]...
# TOOL is tarvo-cli-files (packaging/cli_files.cpp).
set -uo pipefail

tool=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
while [[ $# -ge 2 ]]; do
    kind=$1 file=$2
    shift 2
    [[ $kind == man ]] && manual=$file
    if ! "$tool" "$kind" "$file" "$work/made"; then
        echo "FAIL $file: its part could not be made"
        failures=$((failures + 1))
    elif ! diff -u --label "$file (in the tree)" --label "$file (made from the table)" "$file" "$work/made"; then
        echo "FAIL $file differs from what the table of options makes (above);"
        echo "     write it again with: cmake --build build --target cli_files"
        failures=$((failures + 1))
    else
        echo "ok   $file"
    fi
done

# The manual's prose is its own: an entry the manual has no paragraph for
# is described by the option's --help text, and the entry of an option the
# table does not have goes away.
if [[ -n "${manual:-}" ]]; then
    awk '/BEGIN OPTIONS/ { options = 1 }
         options && /^\.B \\-\\-batch$/ { print; skip = 1; next }
         skip && /^\./ { skip = 0 }
         !skip { print }
         /^\.SS Information$/ { print ".TP"; print ".B \\-\\-gone"; print "An option no more." }' \
        "$manual" >"$work/edited"
    "$tool" man "$work/edited" "$work/made"
    if ! grep -A1 -x '.B \\-\\-batch' "$work/made" | grep -qx 'No Enter prompt at the end.'; then
        echo "FAIL an entry without a paragraph is not given its --help text"
        failures=$((failures + 1))
    elif grep -q 'gone' "$work/made"; then
        echo "FAIL the entry of an option the table does not have is kept"
        failures=$((failures + 1))
    else
        echo "ok   the manual's prose follows the table"
    fi
fi
[[ $failures -eq 0 ]]
