#!/usr/bin/env bash
# Load on nubo-platform from a second process on loopback, bounded in count: THREADS connections of
# REQUESTS calls each (half create a project, half read one). The same load again while an attacker
# holds IDLE idle and SLOW slow-header connections open; a user's logins alone, then during a storm of
# wrong-password logins from ten sources; ten concurrent downloads of a 200 MB release file. Then the server is
# stopped with SIGTERM and started again on the same data, and every project created must still be
# there. A table of the figures ends the output.
#   bash bench/platform_load.sh [BUILD_DIR] [THREADS] [REQUESTS] [IDLE] [SLOW]
set -euo pipefail

BUILD=${1:-build/release}
THREADS=${2:-32}
REQUESTS=${3:-2000}
IDLE=${4:-2000}
SLOW=${5:-200}
BUILD=$(cd "$BUILD" && pwd)
PLATFORM="$BUILD/platform/nubo-platform"
LOAD="$BUILD/bench/nubo_platform_load"
ABUSE="$BUILD/bench/nubo_platform_abuse"
# Two sockets per held connection (ours and the server's) in processes started from here.
ulimit -n 16384 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
server_pid=""
abuse_pid=""
cleanup() {
  if [[ -n "$abuse_pid" ]]; then
    kill "$abuse_pid" 2>/dev/null || true
  fi
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start() {
  rm -f "$work/ready"
  mkfifo "$work/ready"
  "$PLATFORM" serve --data "$work/data" --listen 127.0.0.1:0 "$@" >"$work/ready" 2>>"$work/platform.log" &
  server_pid=$!
  read -r line <"$work/ready"
  api_root=${line#listening on }
}

stop() {
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$server_pid/status"; }
rate() { sed -n 's/.* \([0-9.]*\) requests\/s$/\1/p' "$1"; }
p99() { sed -n 's/^latency ms: .*p99 \([0-9.]*\),.*/\1/p' "$1"; }
load() {
  "$LOAD" --api "$api_root" --email load@example.com --password load-pw --threads "$THREADS" --requests "$REQUESTS" "$@"
}
created() {
  local n
  n=$(sed -n 's/.*projects created \([0-9]*\),.*/\1/p' "$1")
  echo "${n:-0}"
}

for user in load victim user; do
  printf '%s-pw\n' "$user" | "$PLATFORM" user add --data "$work/data" --email "$user@example.com" --password-stdin >/dev/null
done
mkdir -p "$work/releases"
truncate -s 200M "$work/releases/big.bin"
start --releases "$work/releases"
echo "== platform load: $THREADS connections x $REQUESTS requests on $api_root"
/usr/bin/time -f "load client peak memory: %M KiB" "$LOAD" --api "$api_root" --email load@example.com \
  --password load-pw --threads "$THREADS" --requests "$REQUESTS" | tee "$work/quiet.txt"
echo "server peak memory: $(peak_kib) KiB"

echo "== the same load while $IDLE idle and $SLOW slow-header connections are held open"
"$ABUSE" hold --api "$api_root" --idle "$IDLE" --slow "$SLOW" --seconds 600 >"$work/hold.txt" &
abuse_pid=$!
until grep -q '^holding' "$work/hold.txt" 2>/dev/null; do sleep 0.2; done
cat "$work/hold.txt"
load --prefix load-held- | tee "$work/held.txt" || echo "(requests failed under the held connections)"
kill -INT "$abuse_pid" 2>/dev/null || true
wait "$abuse_pid" 2>/dev/null || true
abuse_pid=""
echo "server peak memory: $(peak_kib) KiB"

echo "== a user logging in every 100 ms, alone"
"$ABUSE" storm --api "$api_root" --victim victim@example.com --user user@example.com --password user-pw \
  --sources 0 --attempts 0 --seconds 3 | tee "$work/alone.txt" || true
echo "== the same while 10 sources send wrong-password logins as fast as they are answered (at least 1000, 10 s)"
before=$(cpu_ticks)
"$ABUSE" storm --api "$api_root" --victim victim@example.com --user user@example.com --password user-pw \
  --attempts 1000 --sources 10 --seconds 10 | tee "$work/storm.txt" || true
storm_cpu=$(awk -v a="$before" -v b="$(cpu_ticks)" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", (b - a) / hz}')
echo "server CPU during the storm: $storm_cpu s"
stop

echo "== 10 concurrent downloads of a 200 MB release file (fresh server)"
start --releases "$work/releases"
base_kib=$(peak_kib)
"$ABUSE" download --url "${api_root%/v1}/releases/big.bin" --concurrent 10 | tee "$work/download.txt" || true
download_kib=$(peak_kib)
echo "server peak memory: $download_kib KiB (at start $base_kib KiB)"

logins() { sed -n 's/^legitimate logins answered: \(.*\) (0: no answer)$/\1/p' "$1"; }
login_ms() { sed -n 's/^legitimate login latency ms: p50 \([0-9.]*\), p99 \([0-9.]*\),.*/\1, \2/p' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
echo
echo "| case | figure | measured | bound |"
echo "|---|---|---|---|"
echo "| normal load | requests/s; p99 ms | $(rate "$work/quiet.txt"); $(p99 "$work/quiet.txt") | |"
echo "| + $IDLE idle, $SLOW slow-header held | requests/s; p99 ms | $(rate "$work/held.txt"); $(p99 "$work/held.txt") | |"
echo "| held / normal | requests/s ratio; p99 ratio | $(ratio "$(rate "$work/held.txt")" "$(rate "$work/quiet.txt")"); $(ratio "$(p99 "$work/held.txt")" "$(p99 "$work/quiet.txt")") | >= 0.80; <= 1.20 |"
echo "| user logging in alone | answers; p50, p99 ms | $(logins "$work/alone.txt"); $(login_ms "$work/alone.txt") | |"
echo "| + login storm from 10 sources | answers; p50, p99 ms | $(logins "$work/storm.txt"); $(login_ms "$work/storm.txt") | all 200 |"
echo "| login storm | wrong logins: answers | $(sed -n 's/^wrong logins answered: \(.*\) (0: no answer)$/\1/p' "$work/storm.txt") | |"
echo "| login storm | server CPU s (of $(nproc) cores x 10 s) | $storm_cpu | bounded |"
echo "| 10 downloads of 200 MB | server peak memory MiB | $((download_kib / 1024)) | < 64 |"
echo
stop
start
"$LOAD" --api "$api_root" --email load@example.com --password load-pw \
  --check $(($(created "$work/quiet.txt") + $(created "$work/held.txt")))
if grep -q '"error"' "$work/platform.log"; then
  echo "the server logged errors:" >&2
  cat "$work/platform.log" >&2
  exit 1
fi
