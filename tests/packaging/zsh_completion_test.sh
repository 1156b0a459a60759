#!/usr/bin/env bash
# The zsh completion of tarvo-flash (packaging/zsh-completion/_tarvo-flash):
# its options are exactly the long options of the programme's --help, the
# options that take files complete file names, the others no files, and
# --port offers only the adapters' ports of this machine.
#
# Where zsh is installed, the option lines are the ones zsh itself
# hands to _arguments when it runs the completion function (so a quoting
# slip shows); otherwise they are read from the file's text.
#
# Usage: zsh_completion_test.sh COMPLETION-FILE PROGRAMME
set -uo pipefail

completion=$1
programme=$2
# shellcheck source=help_options.sh
source "$(dirname "$0")/help_options.sh"

help_options=$(help_options "$programme")
[[ -n $help_options ]] || { echo "FAIL no options found in $programme --help"; exit 1; }

zsh=$(command -v zsh || true)
if [[ -n $zsh ]]; then
    "$zsh" -n "$completion" || { echo "FAIL $completion does not parse"; exit 1; }
    # The function as compinit loads it (the file's last line may be a
    # comment: the closing brace goes on a line of its own), with _arguments
    # and _wanted standing in: each prints what it is given, one argument a line.
    option_lines=$(COMPLETION="$completion" "$zsh" -f -c '
        _arguments() { print -rl -- "$@" }
        eval "_tarvo-flash() {
$(<$COMPLETION)
}"
        _tarvo-flash')
    ports=$(COMPLETION="$completion" "$zsh" -f -c '
        _arguments() { : }
        _wanted() { local array=${@[-1]}; print -rl -- ${(P)array} }
        eval "_tarvo-flash() {
$(<$COMPLETION)
}"
        _tarvo-flash
        _tarvo_flash_ports')
else
    echo "zsh is not installed: the option lines are read from the file's text"
    option_lines=$(sed -n "s/^ *'\(.*\)' *\\\\\{0,1\}$/\1/p" "$completion" | sed "s/'\\\\''/'/g")
    ports=""
fi

# An option's line for _arguments: [(EXCLUDED)][*]--NAME[=[-]][DESCRIPTION]:MESSAGE:ACTION;
# "]::" makes its value optional, so it is offered bare.
option_of() {
    sed -n 's/^\(([^)]*)\)\{0,1\}\*\{0,1\}\(--[a-z][a-z0-9-]*\)\(=\{0,1\}\)-\{0,1\}\[.*/\2\3/p' <<<"$1"
}
listed=""
file_options=""
while IFS= read -r option_line; do
    option=$(option_of "$option_line")
    [[ -n $option ]] || continue
    [[ $option_line == *']::'* ]] && option=${option%=}
    listed+="$option"$'\n'
    [[ $option_line == *':_files' ]] && file_options+="$option"$'\n'
done <<<"$option_lines"
sorted() { sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }

check "options of --help" "$help_options" "$(sorted <<<"$listed")"
check "options that complete file names" "--image= --job= --log= --serve-token-file= --slots= --trace-file=" "$(sorted <<<"$file_options")"
check "--port completes the adapters' ports" "1" "$(grep -c -- "^'\{0,1\}--port=.*:_tarvo_flash_ports'\{0,1\}$" <<<"$option_lines")"

# --port offers the adapters' ports of this machine and nothing else.
strays=""
for p in $ports; do
    [[ ( $p == /dev/ttyUSB* || $p == /dev/serial/by-id/* ) && -e $p ]] || strays+=" $p"
done
check "port values are existing adapter ports" "" "$strays"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
