#!/usr/bin/env bash
# Process-level timings (run by hand, `make bench`): one authenticated call by the client's request
# layer beside curl, and the client's start-up beside a hello world linked with the same libraries.
set -euo pipefail
build=${1:-build/release}
for tool in hyperfine curl; do
  command -v "$tool" >/dev/null || { sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo); "${sudo_cmd[@]}" apt-get install -y -qq "$tool" >/dev/null; }
done

coproc SERVER { "$build/bench/nubo_bench_server"; }
read -r root <&"${SERVER[0]}"
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT

home=$(mktemp -d)
hyperfine --warmup 5 --runs 100 -N \
  "$build/bench/nubo_one_call $root tok" \
  "curl -sf -H 'Content-Type: application/json' -H 'Authorization: bearer tok' $root/_token/valid"
HOME=$home hyperfine --warmup 5 --runs 100 -N \
  "$build/src/nubo version" \
  "$build/bench/nubo_hello"
rm -rf "$home"
