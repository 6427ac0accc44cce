#!/usr/bin/env bash
# The README's build, package and install commands, run as written in a
# scratch copy of the checkout, so that the README cannot drift from what
# works. The set-up commands, the test workflow (which runs this), and the
# Windows, sanitizer, fuzz and lint commands that CI runs by themselves are
# left out; installs go to a scratch prefix.
set -euo pipefail
source_dir="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/readme.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

(cd "$source_dir" && git ls-files -z 2>/dev/null || find . -path ./.git -prune -o -path './build*' -prune \
    -o -type f -print0) | (cd "$source_dir" && xargs -0 cp --parents -t "$scratch")
chmod +x "$scratch"/scripts/* 2>/dev/null || true

# Indented lines of the README that are cmake or cpack commands, comments cut.
mapfile -t commands < <(grep -E '^    (cmake|cpack) ' "$scratch/README.md" | sed -e 's/^    //' -e 's/ *#.*$//' \
    | grep -v -e '--preset default' -e '--preset windows' -e '--preset asan' -e '--preset fuzz')
((${#commands[@]} >= 3)) || { echo "readme: found only ${#commands[@]} commands" >&2; exit 1; }

cd "$scratch"
for command in "${commands[@]}"; do
    command="${command//--prefix \/usr\/local/--prefix $scratch/prefix}"
    echo "readme: $command"
    bash -c "$command" >"$scratch/output.txt" 2>&1 || { cat "$scratch/output.txt" >&2; echo "readme: failed: $command" >&2; exit 1; }
done
test -x "$scratch/build-programs/bin/rulesmod"
ls "$scratch"/build-package/package/board-maintenance_*_amd64.deb >/dev/null
test -x "$scratch/prefix/bin/pollmaint"
test -s "$scratch/prefix/share/man/man1/polltool.1.gz"
# The package shows lintian no tag, informational, pedantic and
# experimental ones included, but those its overrides explain.
if command -v lintian >/dev/null; then
    # lintian leaves a file of its own in TMPDIR; it gets one of the test's.
    mkdir "$scratch/lintian-tmp"
    TMPDIR="$scratch/lintian-tmp" lintian -I --pedantic --display-experimental --fail-on error,warning,info,pedantic,experimental \
        "$scratch"/build-package/package/board-maintenance_*_amd64.deb
    echo "readme: lintian shows no tag"
else
    echo "readme: lintian is not installed; the package's tags are not checked"
fi
echo "readme: ${#commands[@]} commands ran as written"
