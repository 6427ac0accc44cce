#!/usr/bin/env bash
# The Windows zip holds the programs, the manuals as text, and README.txt,
# LICENSE.txt and NOTICES.txt (the licences of what the static linking put
# into the .exe files) with CR LF line ends, as Windows' editors want them.
#   zip_contents.sh ZIP
set -euo pipefail
zip="$(realpath "$1")"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zip.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
listing="$(cmake -E tar tf "$zip")"
failures=0
for wanted in bin/rulesmod.exe bin/pollmaint.exe bin/polltool.exe README.txt LICENSE.txt NOTICES.txt \
    pollmaint.txt examples/board/pollques.dat; do
    grep -q "/$wanted\$" <<<"$listing" || { echo "zip: $wanted is missing" >&2; failures=$((failures + 1)); }
done
(cd "$scratch" && cmake -E tar xf "$zip")
for text in README.txt LICENSE.txt NOTICES.txt; do
    file="$(find "$scratch" -name "$text" | head -1)"
    [[ -n "$file" ]] || continue
    # Every line end is CR LF: no LF without its CR.
    if [[ "$(tr -d '\r' <"$file" | wc -l)" != "$(grep -c $'\r$' "$file")" ]]; then
        echo "zip: $text has line ends other than CR LF" >&2
        failures=$((failures + 1))
    fi
done
for licence in "winpthreads" "GCC RUNTIME LIBRARY EXCEPTION"; do
    grep -q "$licence" "$(find "$scratch" -name NOTICES.txt | head -1)" \
        || { echo "zip: NOTICES.txt lacks $licence" >&2; failures=$((failures + 1)); }
done
((failures == 0))
echo "zip: $(wc -l <<<"$listing") entries, README.txt, LICENSE.txt and NOTICES.txt with CR LF"
