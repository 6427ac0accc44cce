#!/usr/bin/env bash
# The manuals as the build fills them in pass both formatters' checks:
# mandoc's lint (style messages included) and groff's warnings, and render
# within 80 columns, as man shows them on an 80-column terminal.
#   manual_lint.sh MAN_DIR
# Exit status 77 (skipped) where mandoc or groff is not installed.
set -u
for tool in mandoc groff; do
    command -v "$tool" >/dev/null || { echo "manual_lint: skipped: $tool is not installed (scripts/test installs it)"; exit 77; }
done
failures=0
for manual in "$1"/*.1; do
    messages="$(mandoc -Tlint "$manual" 2>&1; groff -ww -z -man "$manual" 2>&1)"
    wide="$(mandoc -Tascii -Owidth=80 "$manual" | sed -e "s/.\x08//g" | awk -v name="$manual" \
        'length($0) > 80 { print name ": a line of " length($0) " columns: " $0 }')"
    messages+="${messages:+${wide:+$'\n'}}$wide"
    if [[ -n "$messages" ]]; then
        echo "$messages" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0))
