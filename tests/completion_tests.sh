#!/usr/bin/env bash
# The bash completions offer what the programs take: each script is sourced
# and a few words are completed in a directory with a file and a folder.
#   completion_tests.sh COMPLETIONS_DIR PROGRAMS_DIR
set -u
completions="$1"
programs="$2"
for program in rulesmod pollmaint polltool; do
    # shellcheck source=/dev/null
    source "$completions/$program" || { echo "cannot source $completions/$program" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >questions.txt
mkdir board
failures=0

completed() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_$1"
    echo "${COMPREPLY[*]}"
}

expect() {
    local want="$1" got
    shift
    got="$(completed "$@")"
    if [[ "$got" != "$want" ]]; then
        echo "completing '$*': got '$got', want '$want'" >&2
        failures=$((failures + 1))
    fi
}

expect "--source --source-encoding" pollmaint --sou
expect "--edit" pollmaint --ed
expect "--restore --restore-questions" pollmaint --rest
expect "--archive --archive-dir --archive-name" pollmaint --arch
expect "questions.txt" pollmaint --source q
expect "board" pollmaint -C b
expect "" pollmaint --clear ""
expect "turns=" rulesmod --set tu
expect "game turns planets credits score" rulesmod --get ""
expect "--quiet" rulesmod --set turns=3 --qu
expect "check" polltool ch
expect "check source report history" polltool -C board ""
expect "--csv" polltool report --cs
expect "--question" polltool history --qu
expect "" polltool check --cs
expect "--strict" polltool -C board check --st
expect "questions.txt" polltool check q
expect "cp437 latin1 utf-8" polltool report --encoding ""
expect "questions.txt" polltool report --questions q

# File names where the program reads them: in the directory of -C.
: >board/answers.dat
mkdir board/week
expect "answers.dat" pollmaint -C board --source a
expect "answers.dat" pollmaint --directory = board --source a
expect "week/" pollmaint -C board --source w
expect "board/answers.dat" pollmaint --source board/a
expect "week/" pollmaint -C . -C board/ -C w
expect "answers.dat" polltool -C board report a
# After "--", names only.
expect "" polltool report -- --cs
expect "questions.txt" pollmaint -- q

# Every option offered is one that --help names.
for program in rulesmod pollmaint polltool; do
    help="$("$programs/$program" --help)"
    offered="$(completed "$program" --)"
    [[ "$program" == polltool ]] && offered="$offered $(completed polltool check --) $(completed polltool report --) $(completed polltool history --)"
    for option in $offered; do
        if [[ "$help" != *"$option"* ]]; then
            echo "$program: $option is offered but not in --help" >&2
            failures=$((failures + 1))
        fi
    done
done

((failures == 0))
