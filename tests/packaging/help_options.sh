# help_options PROGRAMME: the long options of PROGRAMME --help on one line,
# sorted: "--name=" for an option that takes a value, "--name" for a flag and
# for an option whose value is optional (--trace[=LEVEL]: its value goes after
# "=" only, so a completion offers it bare). Sourced by the completion tests.
help_options() {
    "$1" --help </dev/null |
        sed -n 's/^  \(--[a-z][a-z0-9-]*\)\(=[A-Z=]*\|\[=[A-Z]*\]\)\{0,1\} .*/\1\2/p' |
        sed -e 's/\[=[A-Z]*\]$//' -e 's/=[A-Z=]*$/=/' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# check NAME EXPECTED ACTUAL: counts a pass, or prints the difference.
passed=0
failures=0
check() {
    if [[ "$2" == "$3" ]]; then
        passed=$((passed + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$2" "$3"
    fi
}
