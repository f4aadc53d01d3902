#!/usr/bin/env bash
# Compose loading at 10, 100 and 1,000 services: our loader beside the Python reference
# (`docker-compose config`, Debian's v1), same files, same run; then ours alone at 5,000 services,
# past where the reference takes minutes, for how the cost grows. Time from hyperfine, peak memory
# from GNU time. Then YAML parsing alone on the 1,000-service file beside yaml-cpp's.
set -euo pipefail
build=${1:-build/release}
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
for pkg in hyperfine docker-compose time; do
  dpkg -s "$pkg" >/dev/null 2>&1 || "${sudo_cmd[@]}" apt-get install -y -qq "$pkg" >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() { # services
  local n=$1 i
  echo "services:"
  for ((i = 0; i < n; i++)); do
    cat <<YAML
  svc$i:
    image: registry.example/team/app$i:1.$i
    ports:
      - "$((10000 + i)):80"
    environment:
      - MODE=production
      - INDEX=$i
      - PEER=svc$(((i + 1) % n))
    volumes:
      - data$i:/var/lib/app
      - ./conf/app$i.conf:/etc/app.conf:ro
    labels:
      io.nubo.kind: web
      team: core
YAML
    if ((i > 0)); then printf '    depends_on:\n      - svc%d\n' $((i - 1)); fi
  done
  echo "volumes:"
  for ((i = 0; i < n; i++)); do echo "  data$i: {}"; done
}

printf '%-10s %14s %14s %8s %14s %14s\n' services "nubo ms" "reference ms" ratio "nubo peak KiB" "reference KiB"
for n in 10 100 1000; do
  file=$work/compose-$n.yaml
  generate "$n" >"$file"
  hyperfine -N --warmup 2 --runs 10 --export-json "$work/t$n.json" \
    "$build/bench/nubo_compose_load $file" "docker-compose -p demo -f $file config" >/dev/null 2>&1
  read -r ours theirs < <(python3 -c "import json,sys; r=json.load(open('$work/t$n.json'))['results']; print(r[0]['mean']*1000, r[1]['mean']*1000)")
  mem_ours=$( { /usr/bin/time -f %M "$build/bench/nubo_compose_load" "$file" >/dev/null; } 2>&1 | tail -1)
  mem_theirs=$( { /usr/bin/time -f %M docker-compose -p demo -f "$file" config >/dev/null; } 2>&1 | tail -1)
  printf '%-10s %14.1f %14.1f %8.3f %14s %14s\n' "$n" "$ours" "$theirs" "$(python3 -c "print($ours/$theirs)")" "$mem_ours" "$mem_theirs"
  if [ -n "${BENCH_ROWS:-}" ]; then # rows for table.sh
    target=-
    [ "$n" = 1000 ] && target='<=0.025' # at least 40 times faster
    printf 'compose %s services, ms\t%s\tdocker-compose config\t%s\tcost\t%s\n' "$n" "$ours" "$theirs" "$target" >>"$BENCH_ROWS"
    printf 'compose %s services peak, KiB\t%s\tdocker-compose config\t%s\tcost\t-\n' "$n" "$mem_ours" "$mem_theirs" >>"$BENCH_ROWS"
  fi
  printf -v "time_$n" %s "$ours"
done
n=5000
file=$work/compose-$n.yaml
generate "$n" >"$file"
if "$build/bench/nubo_compose_load" "$file" >/dev/null 2>"$work/err$n"; then
  hyperfine -N --warmup 2 --runs 10 --export-json "$work/t$n.json" "$build/bench/nubo_compose_load $file" \
    >/dev/null 2>&1
  time_5000=$(python3 -c "import json; print(json.load(open('$work/t$n.json'))['results'][0]['mean'] * 1000)")
  mem_ours=$( { /usr/bin/time -f %M "$build/bench/nubo_compose_load" "$file" >/dev/null; } 2>&1 | tail -1)
  printf '%-10s %14.1f %14s %8s %14s %14s\n' "$n" "$time_5000" - - "$mem_ours" -
else
  # Reported as a figure that misses its target rather than ending the whole table.
  echo "compose.sh: nubo could not load $n services: $(head -c 300 "$work/err$n")" >&2
  time_5000=nan
fi
# Linear cost: ten times the services may cost at most ten times the time, five times at most
# five and a half.
if [ -n "${BENCH_ROWS:-}" ]; then
  printf 'compose 1000 vs 100 services, time x\t%s\tlinear growth\t10\tcost\t<=1\n' \
    "$(python3 -c "print($time_1000 / $time_100)")" >>"$BENCH_ROWS"
  printf 'compose 5,000 vs 1,000 services, time ratio\t%s\tnubo at 1,000 services\t%s\tcost\t<=5.5\n' \
    "$time_5000" "$time_1000" >>"$BENCH_ROWS"
fi

# YAML parsing alone on the 1,000-service file: our reader beside yaml-cpp's event parser (with a
# handler that does nothing), in MB/s; the reader's event layer alone is shown for reference.
read -r reader events yamlcpp < <("$build/bench/nubo_yaml_parse" "$work/compose-1000.yaml")
printf '\n%-34s %10s\n' "YAML parse, 1000 services" "MB/s"
printf '%-34s %10.1f\n' "nubo reader (libfyaml events)" "$reader" "  its event layer alone" "$events" \
  "yaml-cpp events, no handler work" "$yamlcpp"
if [ -n "${BENCH_ROWS:-}" ]; then
  printf 'YAML parse alone, MB/s\t%s\tyaml-cpp events\t%s\trate\t>=3\n' "$reader" "$yamlcpp" >>"$BENCH_ROWS"
fi
