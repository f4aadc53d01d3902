#!/usr/bin/env bash
# The main job end to end against a local nubo-platform: log in, apply the example shop, look at it,
# run a command in it, deploy again with a deploy token, destroy it. Everything lives in temporary
# folders removed on exit, and the server is stopped by its own pid.
set -euo pipefail

BUILD=$(cd "${BUILD:-build/release}" && pwd)
NUBO="$BUILD/src/nubo"
PLATFORM="$BUILD/platform/nubo-platform"
EXAMPLE="$PWD/examples/shop/compose.yaml"
EMAIL=demo@example.com
PASSWORD=demo-password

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

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }

step "Starting nubo-platform on a free loopback port"
mkfifo "$work/ready"
"$PLATFORM" serve --data "$work/data" --listen 127.0.0.1:0 >"$work/ready" 2>"$work/platform.log" &
server_pid=$!
read -r line <"$work/ready"
api_root=${line#listening on }
echo "API root: $api_root"

step "Creating the user $EMAIL"
account=$(printf '%s\n' "$PASSWORD" | "$PLATFORM" user add --data "$work/data" --email "$EMAIL" --password-stdin)
echo "account: $account"

export HOME="$work/home"
mkdir -p "$HOME/.config/nubo"
printf '{"server_url":"%s"}' "$api_root" >"$HOME/.config/nubo/config.json"

step "nubo auth login"
printf '%s\n%s\n' "$EMAIL" "$PASSWORD" | "$NUBO" auth login

step "nubo apply -f examples/shop/compose.yaml"
"$NUBO" apply -f "$EXAMPLE"

step "nubo list"
"$NUBO" list

step "nubo ps"
"$NUBO" ps

step "nubo logs web --limit 5"
"$NUBO" logs web --limit 5

step "nubo exec api env"
"$NUBO" exec api env

step "nubo apply again, in CI/CD mode with a deploy token"
token=$("$NUBO" auth tokens create | sed -n 's/^TOKEN: //p')
# As a pipeline runs it: the token in NUBO_AUTH, this platform's address in NUBO_API_URL, an empty
# home (CI/CD mode reads no configuration file) and no input.
ci_home="$work/ci-home"
mkdir -p "$ci_home"
ci() { HOME="$ci_home" NUBO_AUTH="$token" NUBO_API_URL="$api_root" "$NUBO" "$@" </dev/null; }
ci auth status
ci apply -f "$EXAMPLE"

step "nubo destroy"
"$NUBO" destroy -f "$EXAMPLE"

step "Stopping nubo-platform"
kill "$server_pid"
wait "$server_pid"
server_pid=""
echo "done"
