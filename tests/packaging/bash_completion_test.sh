#!/usr/bin/env bash
# The bash completion of tarvo-flash (packaging/bash-completion/tarvo-flash):
# its options are exactly the long options of the programme's --help, and
# the completion function offers what an operator expects at each position.
#
# Usage: bash_completion_test.sh COMPLETION-FILE PROGRAMME
# PROGRAMME is a build of the console programme that prints --help (the
# simulated one serves: it shares the console front end and opens no port).
set -uo pipefail

completion=$1
programme=$2
# shellcheck source=help_options.sh
source "$(dirname "$0")/help_options.sh"

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }

# complete_words WORD...: COMPREPLY for the last word, as bash splits the
# line (an "=" after an option is a word of its own), sorted, one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _tarvo_flash 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# ---- the option list is the one of --help ------------------------------------
help_options=$(help_options "$programme")
[[ -n $help_options ]] || { echo "FAIL no options found in $programme --help"; exit 1; }
check "options of --help" "$help_options" "$(complete_words tarvo-flash --)"

# ---- completion at each position ---------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/fw1.bin" "$work/fw2.bin" "$work/run.json"
cd "$work" || exit 1

# name | the words of the line as bash splits it ("=" after an option is a
# word of its own; <empty> is an empty word), the last being completed |
# what is offered
cases=(
    "option by prefix          |tarvo-flash --vers             |--version"
    "option with a value       |tarvo-flash --ima              |--image="
    "several options           |tarvo-flash --h                |--help --hw-reset"
    "after another option      |tarvo-flash --batch --l        |--list --location= --log="
    "image file after =        |tarvo-flash --image = fw       |fw1.bin fw2.bin"
    "image file right after =  |tarvo-flash --image =          |fw1.bin fw2.bin run.json"
    "log file as next word     |tarvo-flash --log ru           |run.json"
    "log file, empty word      |tarvo-flash --log <empty>      |fw1.bin fw2.bin run.json"
    "address takes no files    |tarvo-flash --address = f      |"
    "serial takes no files     |tarvo-flash --serial f         |"
    "no options after --       |tarvo-flash -- --h             |"
    "classic address           |tarvo-flash f                  |"
    "flag takes no value       |tarvo-flash --batch f          |"
    "trace options             |tarvo-flash --tr               |--trace --trace-file="
    "trace file after =        |tarvo-flash --trace-file = ru  |run.json"
    "trace level takes no files|tarvo-flash --trace = f        |"
    "all takes no value        |tarvo-flash --all f            |"
    "colour words after =      |tarvo-flash --color = a        |always auto"
    "colour words as next word |tarvo-flash --color n          |never"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name words expected <<<"$row"
    name=$(sed 's/ *$//' <<<"$name")
    read -r -a argv <<<"$words"
    for i in "${!argv[@]}"; do
        [[ ${argv[i]} == "<empty>" ]] && argv[i]=""
    done
    check "$name" "$expected" "$(complete_words "${argv[@]}")"
done

# --port offers the adapters' ports of this machine and nothing else.
strays=""
for p in $(complete_words tarvo-flash --port =); do
    [[ ( $p == /dev/ttyUSB* || $p == /dev/serial/by-id/* ) && -e $p ]] || strays+=" $p"
done
check "port values are existing adapter ports" "" "$strays"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
