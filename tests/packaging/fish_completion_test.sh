#!/usr/bin/env bash
# The fish completion of tarvo-flash (packaging/fish-completion/tarvo-flash.fish):
# its options are exactly the long options of the programme's --help, and,
# where fish is installed, fish offers what an operator expects at each
# position.
#
# Usage: fish_completion_test.sh COMPLETION-FILE PROGRAMME
# PROGRAMME is a build of the console programme that prints --help (the
# simulated one serves: it shares the console front end and opens no port).
set -uo pipefail

completion=$1
programme=$2
# shellcheck source=help_options.sh
source "$(dirname "$0")/help_options.sh"

help_options=$(help_options "$programme")
[[ -n $help_options ]] || { echo "FAIL no options found in $programme --help"; exit 1; }

# ---- the option list is the one of --help ------------------------------------
# Each "complete -c tarvo-flash -l NAME" line is an option; one that takes a
# value (-r or -x) is "--NAME=".
file_options=$(sed -n 's/^complete -c tarvo-flash -l \([a-z][a-z0-9-]*\)\(.*\)$/\1 \2/p' "$completion" |
    while read -r name rest; do
        if [[ " $rest " == *" -r "* || " $rest " == *" -x "* ]]; then echo "--$name="; else echo "--$name"; fi
    done | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
check "options of --help" "$help_options" "$file_options"

fish=$(command -v fish || true)
if [[ -z $fish ]]; then
    echo "fish is not installed: only the option list was checked"
    echo "$passed passed, $failures failed"
    [[ $failures -eq 0 ]]
    exit
fi

# ---- completion at each position, by fish itself -----------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/fw1.bin" "$work/fw2.bin" "$work/run.json"
cd "$work" || exit 1

# complete_line LINE: what fish offers for the command line LINE (the cursor
# at its end), sorted, one line.
complete_line() {
    COMPLETION="$completion" LINE="$1" "$fish" --no-config -c \
        'source $COMPLETION; complete -C $LINE' 2>/dev/null |
        cut -f1 | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# fish offers an option without its "=".
check "options offered" "$(sed 's/=//g' <<<"$help_options")" "$(complete_line 'tarvo-flash --')"

# name | the command line | what is offered
cases=(
    "option by prefix          |tarvo-flash --vers             |--version"
    "several options           |tarvo-flash --h                |--help --hw-reset"
    "after another option      |tarvo-flash --batch --l        |--list --location --log"
    "image file after =        |tarvo-flash --image=fw         |--image=fw1.bin --image=fw2.bin"
    "colour words after =      |tarvo-flash --color=a          |--color=always --color=auto"
    "image file as next word   |tarvo-flash --image fw         |fw1.bin fw2.bin"
    "log file, empty word      |tarvo-flash --log              |fw1.bin fw2.bin run.json"
    "trace file after =        |tarvo-flash --trace-file=ru    |--trace-file=run.json"
    "address takes no files    |tarvo-flash --address f        |"
    "serial takes no files     |tarvo-flash --serial=f         |"
    "classic address           |tarvo-flash f                  |"
    "flag takes no value       |tarvo-flash --batch f          |"
    "trace level is no word    |tarvo-flash --trace f          |"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name line expected <<<"$row"
    name=$(sed 's/ *$//' <<<"$name")
    line=$(sed 's/ *$//' <<<"$line")
    # A line that ends in an option taking a value: complete its next word.
    [[ $name == *"empty word"* ]] && line+=" "
    check "$name" "$expected" "$(complete_line "$line")"
done

# --port offers the adapters' ports of this machine and nothing else.
strays=""
for p in $(complete_line 'tarvo-flash --port '); do
    [[ ( $p == /dev/ttyUSB* || $p == /dev/serial/by-id/* ) && -e $p ]] || strays+=" $p"
done
check "port values are existing adapter ports" "" "$strays"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
