#!/usr/bin/env bash
# The README's quick start, run as written on a scratch copy of the example
# board: each "$ command" line runs in the board's copy, and what it prints
# (standard output and error) must be the lines the README shows after it.
# A block without "$" lines is a file the text before it names last.
# The editor of "pollmaint --edit" is a script that makes the change the
# README says was made.
# Usage: readme_quick_start.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir="$1"
bin_dir="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quick-start.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/editor" <<'EDITOR'
#!/bin/sh
sed -i 's/^\(#3 Games Favourite door\) game/\1/' "$1"
EDITOR
chmod +x "$scratch/editor"
export PATH="$bin_dir:$PATH" EDITOR="$scratch/editor" COLUMNS=80 LC_ALL=C
unset VISUAL

# The quick start's lines, its four-space indent cut; blank lines kept.
mapfile -t lines < <(sed -n '/^## Quick start$/,/^## /p' "$source_dir/README.md" | sed -e '1d' -e '$d')
((${#lines[@]} > 20)) || { echo "quick start: no quick start section in README.md" >&2; exit 1; }

work="$source_dir"
commands=0
failures=0
last_name=""
i=0
n=${#lines[@]}

# The lines of the block from line i on: indented ones, and the blank
# lines between them.
block_end() {
    local j=$1
    while ((j < n)); do
        if [[ "${lines[j]}" == "    "* ]]; then
            j=$((j + 1))
        elif [[ -z "${lines[j]}" ]] && ((j + 1 < n)) && [[ "${lines[j + 1]}" == "    "* ]]; then
            j=$((j + 1))
        else
            break
        fi
    done
    echo "$j"
}

run_command() {
    local command="$1" expected="$2"
    command="${command//\/tmp\/board/$scratch/board}"
    commands=$((commands + 1))
    if [[ "$command" == "cd "* ]]; then
        work="${command#cd }"
        return
    fi
    local actual
    actual="$(cd "$work" && bash -c "$command" 2>&1)" || true
    if [[ "$actual" != "$expected" ]]; then
        echo "quick start: \$ $1" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
        failures=$((failures + 1))
    fi
}

while ((i < n)); do
    line="${lines[i]}"
    if [[ "$line" != "    "* ]]; then
        # The last `name` of the text before a block names a file block.
        if [[ "$line" =~ \`([^\`]*)\` ]]; then
            rest="$line"
            while [[ "$rest" =~ \`([^\`]*)\`(.*)$ ]]; do
                last_name="${BASH_REMATCH[1]}"
                rest="${BASH_REMATCH[2]}"
            done
        fi
        i=$((i + 1))
        continue
    fi
    end=$(block_end "$i")
    if [[ "$line" == '    $ '* ]]; then
        command=""
        expected=""
        for ((j = i; j < end; j++)); do
            text="${lines[j]#    }"
            if [[ "$text" == '$ '* ]]; then
                [[ -n "$command" ]] && run_command "$command" "$expected"
                command="${text#\$ }"
                expected=""
            else
                expected+="${expected:+$'\n'}$text"
            fi
        done
        # Trailing blank lines of a block are the text's, not the output's.
        run_command "$command" "$(printf '%s' "$expected")"
    else
        [[ -n "$last_name" ]] || { echo "quick start: a file block with no name before it" >&2; exit 1; }
        for ((j = i; j < end; j++)); do printf '%s\n' "${lines[j]#    }"; done >"$work/$last_name"
    fi
    i=$end
done

((commands >= 8)) || { echo "quick start: found only $commands commands" >&2; exit 1; }
((failures == 0)) || { echo "quick start: $failures of $commands commands printed other lines" >&2; exit 1; }
echo "quick start: $commands commands printed what the README shows"
