#!/usr/bin/env bash
# Load on nubo-platform from a second process on loopback, bounded in count: THREADS connections of
# REQUESTS calls each (half create a project, half read one). Then the server is stopped with
# SIGTERM and started again on the same data, and every project created must still be there.
#   bash bench/platform_load.sh [BUILD_DIR] [THREADS] [REQUESTS]
set -euo pipefail

BUILD=${1:-build/release}
THREADS=${2:-32}
REQUESTS=${3:-200}
BUILD=$(cd "$BUILD" && pwd)
PLATFORM="$BUILD/platform/nubo-platform"
LOAD="$BUILD/bench/nubo_platform_load"

work=$(mktemp -d)
server_pid=""
cleanup() {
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
  "$PLATFORM" serve --data "$work/data" --listen 127.0.0.1:0 >"$work/ready" 2>>"$work/platform.log" &
  server_pid=$!
  read -r line <"$work/ready"
  api_root=${line#listening on }
}

printf 'load-pw\n' | "$PLATFORM" user add --data "$work/data" --email load@example.com --password-stdin >/dev/null
start
echo "== platform load: $THREADS connections x $REQUESTS requests on $api_root"
/usr/bin/time -f "load client peak memory: %M KiB" \
  "$LOAD" --api "$api_root" --email load@example.com --password load-pw --threads "$THREADS" --requests "$REQUESTS"
server_rss=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
echo "server peak memory: $server_rss KiB"
kill -TERM "$server_pid"
wait "$server_pid"
server_pid=""
start
"$LOAD" --api "$api_root" --email load@example.com --password load-pw --check $((THREADS * REQUESTS / 2))
if grep -q '"error"' "$work/platform.log"; then
  echo "the server logged errors:" >&2
  cat "$work/platform.log" >&2
  exit 1
fi
