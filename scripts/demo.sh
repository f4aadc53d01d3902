#!/usr/bin/env bash
# The main job end to end against a local nubo-platform: log in, apply the example shop, look at it,
# run a command in it, deploy again with a deploy token, destroy it. Then a release round trip: two
# signed releases made with scripts/dist.sh and a throwaway key, the older installed with the
# published install.sh, the newer published by the platform and installed by `nubo upgrade`.
# Everything lives in temporary folders removed on exit (the releases' build folder, DEMO_DIST_BUILD,
# is kept for the next run), and the server is stopped by its own pid.
set -euo pipefail

BUILD=$(cd "${BUILD:-build/release}" && pwd)
NUBO="$BUILD/src/nubo"
PLATFORM="$BUILD/platform/nubo-platform"
EXAMPLE="$PWD/examples/shop/compose.yaml"
DEMO_DIST_BUILD=${DEMO_DIST_BUILD:-build/demo-dist}
# The releases' clients find them through their HTTP proxy, the platform (see below).
RELEASE_CHANNEL=http://releases.nubo.test/releases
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

step "Starting nubo-platform on a free loopback port, publishing $work/releases"
mkdir -p "$work/releases"
mkfifo "$work/ready"
"$PLATFORM" serve --data "$work/data" --listen 127.0.0.1:0 --releases "$work/releases" \
  >"$work/ready" 2>"$work/platform.log" &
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

step "A throwaway release key, and two signed releases made with it by scripts/dist.sh"
bash scripts/release-key.sh "$work/key"
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
# make_release VERSION SOURCE_DATE_EPOCH DIST
make_release() {
  RELEASE_KEY="$work/key/release-key.pem" NUBO_VERSION=$1 SOURCE_DATE_EPOCH=$2 DIST=$3 \
    DIST_BUILD="$DEMO_DIST_BUILD" CMAKE_ARGS="-DNUBO_RELEASE_CHANNEL=$RELEASE_CHANNEL" bash scripts/dist.sh
}
make_release v0.1.0 "$epoch" "$work/dist-v0.1.0"
make_release v0.1.1 $((epoch + 3600)) "$work/dist-v0.1.1"

step "Checking the newer release by hand"
(
  cd "$work/dist-v0.1.1"
  sha256sum -c nubo-cli-linux-amd64.tar.gz.sha256
  openssl base64 -d -A -in nubo-cli-linux-amd64.manifest.json.sig -out "$work/manifest.sig.bin"
  openssl pkeyutl -verify -pubin -inkey "$work/key/release-key.pub.pem" -rawin \
    -in nubo-cli-linux-amd64.manifest.json -sigfile "$work/manifest.sig.bin"
)

step "Installing v0.1.0 with its install.sh: curl -fsSL .../install.sh | sh"
releases_url="${api_root%/v1}/releases"
cp "$work/dist-v0.1.0"/* "$work/releases/"
curl -fsSL "$releases_url/install.sh" | sh -s -- --location "$releases_url" --prefix "$work/prefix"
installed="$work/prefix/bin/nubo"
# Its release location is a .test name; the platform answers for it as the client's HTTP proxy.
release_client() { http_proxy="${api_root%/v1}" "$installed" "$@"; }

step "Publishing v0.1.1; nubo version (the installed v0.1.0 notices it)"
rm "$work/releases"/*
cp "$work/dist-v0.1.1"/* "$work/releases/"
release_client version

step "nubo upgrade"
release_client upgrade

step "nubo version"
release_client version | tee "$work/version.txt"
grep -q 'v0\.1\.1' "$work/version.txt" || {
  echo "the upgrade did not install v0.1.1" >&2
  exit 1
}

step "Stopping nubo-platform"
kill "$server_pid"
wait "$server_pid"
server_pid=""
echo "done"
