#!/usr/bin/env bash
# Stream throughput (run by hand, `make bench`): `nubo logs -f` and `nubo exec` into /dev/null beside
# a plain Beast reader (the floor) and Python websockets from Debian (the reference), same server,
# same run; peak memory from GNU time. Then what the new-version notice costs `nubo version` when the
# release host refuses, stays silent or answers. Loopback only.
#   LOG_LINES (default 100000) and EXEC_BYTES (default 1 GiB) set the lengths of the two streams.
set -euo pipefail
build=${1:-build/release}
lines=${LOG_LINES:-100000}
bytes=${EXEC_BYTES:-1073741824}
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
for pkg in hyperfine time python3-websockets; do
  dpkg -s "$pkg" >/dev/null 2>&1 || "${sudo_cmd[@]}" apt-get install -y -qq "$pkg" >/dev/null
done
py=/usr/bin/python3 # the interpreter python3-websockets is installed for
reference=$(dirname "$0")/ws_receive.py
nubo=$build/src/nubo
receive=$build/bench/nubo_ws_receive
host=127.0.0.1
logs_target=/v1/projects/name/shop/follow-logs
exec_target="/v1/deployments/exec?command=cat&project=shop&service=api"

work=$(mktemp -d)
pids=()
fds=()
cleanup() {
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a stream server with the given lengths and a HOME for nubo whose configuration points at it:
# $work/NAME, and the server's port in port_NAME.
start_server() { # name lines bytes
  local in=$work/$1.in out=$work/$1.out keep root
  mkdir -p "$work/$1/.config/nubo"
  mkfifo "$in" "$out"
  "$build/bench/nubo_stream_server" "$2" "$3" <"$in" >"$out" &
  pids+=($!)
  exec {keep}>"$in" # the server serves until its input closes: when the script ends
  fds+=("$keep")
  read -r root <"$out"
  printf '{"server_url":"%s","auth_token":"tok","account":"acc-1"}' "$root" >"$work/$1/.config/nubo/config.json"
  root=${root%/v1}
  printf -v "port_$1" %s "${root##*:}"
}

# A loopback port nothing listens on: connections to it are refused at once.
refused=$($py -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A listener that accepts and never answers.
$py -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64); print(s.getsockname()[1], flush=True)
held = []
while True: held.append(s.accept()[0])' >"$work/silent" &
pids+=($!)
until [ -s "$work/silent" ]; do sleep 0.05; done
silent=$(cat "$work/silent")

port_full='' port_empty='' # set by start_server
start_server full "$lines" "$bytes"
# Empty streams: what each reader costs besides the stream (start-up, handshake, nubo's REST calls
# and spinner), taken off to get the stream's own rate.
start_server empty 0 0
export HOME=$work/full
# The client's own release location is not on loopback: a proxy that refuses ends its notice fetch
# at once. The API is plain HTTP and goes direct.
export https_proxy=http://127.0.0.1:$refused

# Outside the timings: every reader got the whole stream.
check() { # what want got
  [ "$2" = "$3" ] || { echo "streams.sh: $1 gave '$3', expected '$2'" >&2; exit 1; }
}
record_bytes=$("$receive" $host "$port_full" "$logs_target" | cut -d' ' -f2)
exec_messages=$(((bytes + 65535) / 65536))
check "nubo logs -f" "$lines" "$("$nubo" logs -f api | grep -c '^bench line ')"
check "raw logs" "$lines $record_bytes 1000" "$("$receive" $host "$port_full" "$logs_target")"
check "reference logs" "$lines $record_bytes 1000" "$($py "$reference" "ws://$host:$port_full$logs_target")"
check "nubo exec" "$bytes" "$("$nubo" exec api cat | wc -c)"
check "raw exec" "$exec_messages $bytes 3001" "$("$receive" $host "$port_full" "$exec_target")"
check "reference exec" "$exec_messages $bytes 3001" "$($py "$reference" "ws://$host:$port_full$exec_target")"

peak() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null && cat "$work/peak"; }
# hyperfine's mean and standard deviation in seconds, for each command in order.
timed() { # runs command...
  local runs=$1
  shift
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/t.json" "$@" >/dev/null 2>&1
  $py -c "import json; print(*(f\"{r['mean']} {r['stddev']}\" for r in json.load(open('$work/t.json'))['results']))"
}
# The three readers of one stream, for hyperfine.
readers() { # port target nubo-args...
  local port=$1 target=$2
  shift 2
  echo "$nubo $*"
  echo "$receive $host $port $target"
  echo "$py $reference ws://$host:$port$target"
}
row() { printf '%-34s %12s %12s %9s %12s %9s\n' "$@"; }
# Rates, times and peaks of nubo, the raw reader and the reference, with nubo's ratio to each: above
# 1 for a rate means nubo is faster, above 1 for a time or a peak means nubo costs more. The goal is
# the least ratio of nubo's stream rate to the raw reader's that the table accepts.
report() { # stream runs lines bytes target goal nubo-args...
  local stream=$1 runs=$2 count=$3 size=$4 target=$5 goal=$6 t e m
  shift 6
  mapfile -t commands < <(readers "$port_full" "$target" "$@")
  read -r -a t < <(timed "$runs" "${commands[@]}")
  mapfile -t commands < <(readers "$port_empty" "$target" "$@")
  read -r -a e < <(HOME=$work/empty timed 10 "${commands[@]}")
  m=("$(peak "$nubo" "$@")" "$(peak "$receive" $host "$port_full" "$target")"
    "$(peak "$py" "$reference" "ws://$host:$port_full$target")")
  $py - "$stream" "$goal" "$count" "$size" "${t[@]}" "${e[@]}" "${m[@]}" <<'PY'
import os, sys
stream, goal, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
mean, sd = [float(x) for x in sys.argv[5:11:2]], [float(x) for x in sys.argv[6:11:2]]
empty = [float(x) for x in sys.argv[11:17:2]]
peak = [int(x) for x in sys.argv[17:20]]
stream_only = [m - e for m, e in zip(mean, empty)]
def row(figure, values, fmt):
    ratio = [values[0] / v for v in values[1:]]
    print(f"{figure:<34} {fmt(values[0]):>12} {fmt(values[1]):>12} {ratio[0]:>9.2f} {fmt(values[2]):>12} {ratio[1]:>9.2f}")
whole = lambda v: f"{v:,.0f}"
if count:
    row(f"{stream} lines/s, whole command", [count / m for m in mean], whole)
    row(f"{stream} lines/s, stream only", [count / s for s in stream_only], whole)
row(f"{stream} MB/s, whole command", [size / 1e6 / m for m in mean], lambda v: f"{v:,.1f}")
row(f"{stream} MB/s, stream only", [size / 1e6 / s for s in stream_only], lambda v: f"{v:,.1f}")
row(f"{stream} s, mean", mean, lambda v: f"{v:.3f}")
print(f"{'  standard deviation':<34} {sd[0]:>12.3f} {sd[1]:>12.3f} {'':>9} {sd[2]:>12.3f}")
row(f"{stream} s, empty stream", empty, lambda v: f"{v:.3f}")
row(f"{stream} peak KiB", peak, str)
rows = os.environ.get("BENCH_ROWS")
if rows:  # for table.sh: the stream's own rate beside each reader, and the peaks
    with open(rows, "a") as out:
        unit, scale = ("lines/s", count) if count else ("MB/s", size / 1e6)
        rate = [scale / s for s in stream_only]
        for i, (name, target) in enumerate((("raw Beast receive", goal), ("Python websockets", ">=5")), 1):
            out.write(f"{stream}, {unit}\t{rate[0]}\t{name}\t{rate[i]}\trate\t{target}\n")
        for i, name in enumerate(("raw Beast receive", "Python websockets"), 1):
            out.write(f"{stream} peak, KiB\t{peak[0]}\t{name}\t{peak[i]}\tcost\t-\n")
PY
}

echo "Streams on loopback: follow logs $lines lines ($record_bytes bytes of records), exec $bytes bytes in 64 KiB messages"
row figure nubo "raw Beast" nubo/raw websockets nubo/ref
report "follow logs" 5 "$lines" "$record_bytes" "$logs_target" ">=0.9" logs -f api
report "exec" 3 0 "$bytes" "$exec_target" ">=0.8" exec api cat

# Memory flat in the stream's length: nubo's peak on streams a tenth as long.
start_server tenth $((lines / 10)) $((bytes / 10))
for stream in "follow logs:logs -f api" "exec:exec api cat"; do
  read -r -a args <<<"${stream#*:}"
  tenth=$(HOME=$work/tenth peak "$nubo" "${args[@]}")
  full=$(peak "$nubo" "${args[@]}")
  row "${stream%%:*} peak KiB, 1/10 stream" "$tenth"
  if [ -n "${BENCH_ROWS:-}" ]; then # flat: the whole stream costs no more than a tenth of it
    printf '%s peak, whole vs 1/10 stream\t%s\tnubo, 1/10 stream\t%s\tcost\t<=1.1\n' "${stream%%:*}" "$full" "$tenth" >>"$BENCH_ROWS"
  fi
done

# The notice's descriptor fetch, with a client whose release location only a proxy reaches: the
# proxy refuses, accepts and never answers (the notice stops waiting for it shortly after the command), or is the
# stream server, which publishes a newer build so the notice shows the answer arrived. A silent run
# marks the location beside the configuration and the runs of the next hour leave it alone: the mark
# is removed before each run here, but for the last row, a run within that hour.
client=$build/bench/nubo_release_bench_client
notice="A new nubo CLI version is available"
mark=$HOME/.config/nubo/release-location-silent
for proxy in "$refused" "$silent" "$port_full"; do
  want=0
  [ "$proxy" = "$port_full" ] && want=1
  rm -f "$mark"
  check "version through port $proxy" "$want" \
    "$(http_proxy=http://$host:$proxy "$client" version | grep -c "$notice" || true)"
done
version_time() { # proxy-port runs [hyperfine options]
  local proxy=$1 runs=$2
  shift 2
  http_proxy=http://$host:$proxy hyperfine -N --warmup 1 --runs "$runs" "$@" --export-json "$work/t.json" \
    "$client version" >/dev/null 2>&1
  $py -c "import json; print(json.load(open('$work/t.json'))['results'][0]['mean'])"
}
unmark=(--prepare "rm -f $mark")
refusing=$(version_time "$refused" 20 "${unmark[@]}")
silence=$(version_time "$silent" 5 "${unmark[@]}")
answering=$(version_time "$port_full" 20 "${unmark[@]}")
http_proxy=http://$host:$silent "$client" version >/dev/null
[ -f "$mark" ] || { echo "streams.sh: a silent release location was not marked" >&2; exit 1; }
marked=$(version_time "$silent" 20)
hello=$(timed 20 "$build/bench/nubo_hello" | cut -d' ' -f1)
echo
$py - "$refusing" "$silence" "$marked" "$answering" "$hello" <<'PY'
import sys
refusing, silent, marked, answering, hello = (float(x) for x in sys.argv[1:])
print(f"{'nubo version, release host':<34} {'ms, mean':>12} {'/answering':>12} {'/hello':>9}")
for name, mean in (("refusing", refusing), ("silent", silent), ("silent, within the hour", marked),
                   ("answering", answering), ("hello world", hello)):
    print(f"{name:<34} {mean * 1000:>12.1f} {mean / answering:>12.2f} {mean / hello:>9.2f}")
PY
