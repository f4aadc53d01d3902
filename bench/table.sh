#!/usr/bin/env bash
# The benchmark table of `make bench`: every figure of nubo beside its references, measured in the
# same run on this machine, as ratios against the targets. Start-up and one command's round trips
# are measured here; compose.sh and streams.sh add their rows (and print their own detail first).
#   bash bench/table.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
here=$(dirname "$0")
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
for pkg in hyperfine time curl gh python3; do
  dpkg -s "$pkg" >/dev/null 2>&1 || "${sudo_cmd[@]}" apt-get install -y -qq "$pkg" >/dev/null
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export BENCH_ROWS=$work/rows.tsv
: >"$BENCH_ROWS"

# One row: figure, nubo's value, the reference's name and value, whether a higher value is better
# ("rate") or a lower one ("cost"), and the target for nubo/reference ("-" for none).
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_ROWS"; }
# hyperfine's mean in milliseconds for each command, in order.
mean_ms() {
  hyperfine -N --warmup 5 --runs "${RUNS:-50}" --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c "import json; print(*(r['mean'] * 1000 for r in json.load(open('$work/t.json'))['results']))"
}
# Start-up takes a few milliseconds, where one hyperfine run's means drift by 15% from the next's:
# the median over five runs of each command's mean.
median_ms() {
  for _ in 1 2 3 4 5; do mean_ms "$@"; done |
    python3 -c "import statistics, sys; print(*map(statistics.median, zip(*(map(float, l.split()) for l in sys.stdin))))"
}
peak() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 && cat "$work/peak"; }

# Start-up: `nubo version` with its release host unreachable (a proxy port that refuses at once).
refused=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export HOME=$work/home
mkdir -p "$HOME"
# The proxy is set for every command of the row, so that none pays for an `env` in front of it.
startup=("$build/src/nubo version" "$build/bench/nubo_hello")
names=("hello world, same libraries")
command -v docker >/dev/null && { startup+=("docker --version"); names+=("docker --version"); }
command -v gh >/dev/null && { startup+=("gh --version"); names+=("gh --version"); }
read -r -a t < <(https_proxy=http://127.0.0.1:$refused median_ms "${startup[@]}")
for i in "${!names[@]}"; do
  target='<=1.1'
  [ "$i" -gt 0 ] && target='<1'
  row "start-up, ms" "${t[0]}" "${names[$i]}" "${t[$((i + 1))]}" cost "$target"
done
row "release binary, MB" "$(python3 -c "import os; print(os.path.getsize('$build/src/nubo') / 1e6)")" \
  "bound" 4 cost '<=1'
row "start-up peak, KiB" "$(peak env https_proxy=http://127.0.0.1:$refused "$build/src/nubo" version)" \
  "hello world" "$(peak "$build/bench/nubo_hello")" cost -

# One command's round trips: `nubo configs ls` (token check, then the listing) against the mock on
# loopback, beside curl making the same two requests on one connection.
coproc SERVER { "$build/bench/nubo_bench_server"; }
server_pid=$SERVER_PID
read -r root <&"${SERVER[0]}"
mkdir -p "$HOME/.config/nubo"
printf '{"server_url":"%s","auth_token":"tok","account":"acc-1"}' "$root" >"$HOME/.config/nubo/config.json"
configs="env https_proxy=http://127.0.0.1:$refused $build/src/nubo configs ls -p shop"
curl_two="curl -sf -H 'Authorization: bearer tok' $root/_token/valid $root/configs?project=shop"
$configs | grep -q nginx-conf || { echo "table.sh: nubo configs ls failed" >&2; exit 1; }
read -r -a t < <(mean_ms "$configs" "$curl_two")
row "configs ls (2 requests), ms" "${t[0]}" "curl, same 2 requests" "${t[1]}" cost '<=1.3'
row "configs ls peak, KiB" "$(peak $configs)" "curl" "$(peak sh -c "$curl_two")" cost -

# The same over HTTPS, in CPU time: a client that trusts the system's roots (with a folder holding the
# run's CA beside them) and checks the server's certificate. curl reads its default bundle, nubo only
# the roots the chain needs. SSL_CERT_FILE and CURL_CA_BUNDLE would name a bundle for both.
mkdir -p "$work/certs" "$work/tls-home/.config/nubo"
coproc TLS_SERVER { "$build/bench/nubo_bench_server" --tls "$work/certs"; }
read -r tls_root <&"${TLS_SERVER[0]}"
printf '{"server_url":"%s","auth_token":"tok","account":"acc-1"}' "$tls_root" \
  >"$work/tls-home/.config/nubo/config.json"
trust="env -u SSL_CERT_FILE -u CURL_CA_BUNDLE SSL_CERT_DIR=$work/certs:/etc/ssl/certs"
configs_tls="$trust HOME=$work/tls-home no_proxy=127.0.0.1 https_proxy=http://127.0.0.1:$refused $build/src/nubo configs ls -p shop"
curl_tls="$trust curl -sf --capath $work/certs -H 'Authorization: bearer tok' $tls_root/_token/valid $tls_root/configs?project=shop"
$configs_tls | grep -q nginx-conf || { echo "table.sh: nubo configs ls over HTTPS failed" >&2; exit 1; }
hyperfine -N --warmup 5 --runs "${RUNS:-50}" --export-json "$work/t.json" "$configs_tls" "$curl_tls" >/dev/null 2>&1
read -r -a t < <(python3 -c "import json; print(*((r['user'] + r['system']) * 1000 for r in json.load(open('$work/t.json'))['results']))")
row "configs ls over HTTPS, CPU ms" "${t[0]}" "curl, same 2 requests" "${t[1]}" cost '<=0.6'
kill "$TLS_SERVER_PID" 2>/dev/null || true

bash "$here/compose.sh" "$build"
echo
LOG_LINES=${LOG_LINES:-1000000} bash "$here/streams.sh" "$build"
echo

python3 - "$BENCH_ROWS" <<'PY'
import sys
print("Benchmark table (one run on this machine; ratio = nubo / reference)")
print(f"{'figure':<40} {'nubo':>12} {'reference':<30} {'value':>12} {'ratio':>8} {'target':>8}  met")
met_all = True
for line in open(sys.argv[1]):
    figure, ours, name, theirs, kind, target = line.rstrip("\n").split("\t")
    ours, theirs = float(ours), float(theirs)
    ratio = ours / theirs if theirs else float("inf")
    met = "-"
    if target != "-":
        op, bound = (target[:2], float(target[2:])) if target[1] == "=" else (target[0], float(target[1:]))
        ok = {"<=": ratio <= bound, ">=": ratio >= bound, "<": ratio < bound, ">": ratio > bound}[op]
        met = "yes" if ok else "NO"
        met_all = met_all and ok
    fmt = (lambda v: f"{v:,.1f}") if max(ours, theirs) < 100000 else (lambda v: f"{v:,.0f}")
    print(f"{figure:<40} {fmt(ours):>12} {name:<30} {fmt(theirs):>12} {ratio:>8.3f} {target:>8}  {met}")
print("every target met" if met_all else "some targets not met (see NO)")
PY
