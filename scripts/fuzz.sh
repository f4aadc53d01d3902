#!/usr/bin/env bash
# Runs each fuzz target for SECONDS on a copy of its seed corpus (the repository is never written)
# and prints its executions. Exits non-zero when a target crashes, leaks or times out; the input
# that did it and the sanitizer's report are kept and their paths printed.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (targets from the 'fuzz' preset, build/fuzz)
set -uo pipefail

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${NUBO_FUZZ_BIN:-$root/build/fuzz/fuzz}

# name, longest input, dictionary
targets=(
  "json 8192 json"
  "app_config 1024 json"
  "compose_yaml 4096 yaml"
  "compose_project 4096 yaml"
  "interpolation 2048 yaml"
  "dotenv 2048 -"
  "release 1024 json"
  "duration 64 -"
  "rfc3339 64 -"
  "quantity 64 -"
  "cron 128 cron"
  "url 512 -"
  "command_line 512 -"
  "terminal_text 1024 -"
)

work=$(mktemp -d)
kept=$(mktemp -d "${TMPDIR:-/tmp}/nubo-fuzz-findings.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

total=0
failed=0
for entry in "${targets[@]}"; do
  read -r name max_len dict <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  fuzzer="$bin/${name}_fuzzer"
  if [ ! -x "$fuzzer" ]; then
    echo "$name: missing $fuzzer (build the 'fuzz' preset first)"
    failed=1
    continue
  fi
  corpus="$work/$name"
  mkdir -p "$corpus"
  cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$kept/$name-")
  if [ "$dict" != "-" ]; then
    args+=(-dict="$root/fuzz/dict/$dict.dict")
  fi
  log="$work/$name.log"
  "$fuzzer" "${args[@]}" "$corpus" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$status" -eq 0 ]; then
    printf '%-16s %12s executions\n' "$name" "$runs"
  else
    failed=1
    cp "$log" "$kept/$name.log"
    printf '%-16s %12s executions, FAILED (exit status %s), report %s\n' "$name" "$runs" "$status" "$kept/$name.log"
    grep -E 'ERROR: |runtime error|Test unit written to' "$log" | head -n 5 | sed 's/^/    /'
  fi
done
printf '%-16s %12s executions\n' "total" "$total"

if [ "$failed" -ne 0 ]; then
  echo "findings kept in $kept"
  exit 1
fi
rm -rf "$kept"
