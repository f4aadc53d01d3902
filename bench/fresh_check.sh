#!/usr/bin/env bash
# Times a fresh `make check`: a clone of this repository's HEAD in a temporary folder, built with
# ccache disabled, so nothing earlier builds left behind is reused. Prints the load before and after
# (the figure means little on a busy machine) and each stage's time from the make log.
# Usage: bench/fresh_check.sh [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/nubo-fresh-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

git clone -q --no-hardlinks "$root" "$work/nubo"
cd "$work/nubo"
echo "commit $(git rev-parse --short HEAD), $jobs jobs"
echo "load before: $(uptime)"
start=$(date +%s)
set +e
CCACHE_DISABLE=1 make check JOBS="$jobs" 2>&1 | while IFS= read -r line; do
  printf '%5ds %s\n' $(($(date +%s) - start)) "$line"
done >"$work/check.log"
status=${PIPESTATUS[0]}
set -e
end=$(date +%s)
echo "load after:  $(uptime)"
grep -E '^ *[0-9]+s (cmake --preset|ctest|bash scripts/fuzz.sh|git ls-files|run-clang-tidy)' "$work/check.log" || true
tail -n 5 "$work/check.log"
echo "fresh make check: $((end - start)) s, exit status $status"
cp "$work/check.log" "${TMPDIR:-/tmp}/nubo-fresh-check.log"
echo "log: ${TMPDIR:-/tmp}/nubo-fresh-check.log"
exit "$status"
