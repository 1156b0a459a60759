#!/usr/bin/env bash
# The texts of the tree that are made from the table of options (the manual
# page's OPTIONS, the option lists of the bash, zsh and fish completions) are
# the ones the table makes now: a change of the table without its texts fails
# here and shows the difference.
#
# Usage: cli_files_test.sh TOOL KIND FILE [KIND FILE]...
# TOOL is tarvo-cli-files (app/cli/cli_files.cpp).
set -uo pipefail

tool=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
while [[ $# -ge 2 ]]; do
    kind=$1 file=$2
    shift 2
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
[[ $failures -eq 0 ]]
