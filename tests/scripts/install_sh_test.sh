#!/usr/bin/env bash
# scripts/install.sh against releases that a nubo-platform on loopback publishes, each made and
# signed here with keys made for the run: a signed release installs and runs, through `curl | sh` as
# published by scripts/bake-installer.sh and from the repository's copy given a key and location;
# anything the release key did not vouch for, or that does not match what it vouched for, is refused
# with the installed client left as it was and no temporary file left behind.
#   install_sh_test.sh NUBO_PLATFORM NUBO_RELEASE
set -euo pipefail

platform=$1
release=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

work=$(mktemp -d)
server_pid=''
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

case $(uname -m) in
  x86_64) name=nubo-cli-linux-amd64 ;;
  aarch64) name=nubo-cli-linux-arm64 ;;
  *)
    echo "skipped: the installer publishes nothing for $(uname -m)"
    exit 0
    ;;
esac

bash "$src/scripts/release-key.sh" "$work/key" >/dev/null
bash "$src/scripts/release-key.sh" "$work/other-key" >/dev/null
key="$work/key/release-key.pem"
public_key="$work/key/release-key.pub.pem"
releases="$work/releases"
mkdir -p "$releases" "$work/tmp"

mkfifo "$work/ready"
"$platform" serve --data "$work/data" --listen 127.0.0.1:0 --releases "$releases" \
  >"$work/ready" 2>"$work/platform.log" &
server_pid=$!
read -r -t 30 line <"$work/ready" || true
if [[ $line != "listening on "* ]]; then
  echo "nubo-platform did not start: $line" >&2
  cat "$work/platform.log" >&2
  exit 1
fi
api_root=${line#listening on }
location="${api_root%/v1}/releases"

# The pieces of a release in $work/stage (the archive's files) are packed, described and signed by
# `seal`; the cases change what they need in between.
stage_release() { # VERSION
  rm -rf "$work/stage" "${releases:?}"/*
  mkdir -p "$work/stage"
  printf '#!/bin/sh\necho "nubo %s"\n' "$1" >"$work/stage/nubo"
  chmod 0755 "$work/stage/nubo"
}
pack() { # FILES...: the archive from the staged files
  tar -C "$work/stage" -czf "$releases/$name.tar.gz" "$@"
}
seal() { # VERSION BUILD_TIME [PRIVATE_KEY]
  (cd "$releases" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
  printf '{"version":"%s","commit":"abc1234","build_time":"%s"}\n' "$1" "$2" >"$releases/latest.json"
  "$release" manifest --archive "$releases/$name.tar.gz" --version "$1" --commit abc1234 --build-time "$2" \
    >"$releases/$name.manifest.json"
  "$release" sign --key "${3:-$key}" "$releases/$name.manifest.json" >"$releases/$name.manifest.json.sig"
  bash "$src/scripts/bake-installer.sh" "$public_key" "$location" >"$releases/install.sh"
}
publish() { # VERSION BUILD_TIME: a good release
  stage_release "$1"
  pack nubo
  seal "$1" "$2"
}

passed=0
failed=0
cases=0
fail() {
  echo "FAIL: $case_name: $*" >&2
  failed=$((failed + 1))
  case_ok=false
}
begin() {
  case_name=$1
  case_ok=true
  cases=$((cases + 1))
  prefix="$work/prefix-$cases"
  mkdir -p "$prefix/bin"
}
end() {
  # Nothing of the installer's is left: neither its temporary folder nor a half-written executable.
  if [[ -n "$(ls -A "$work/tmp")" ]]; then
    fail "left in TMPDIR: $(ls -A "$work/tmp")"
    rm -rf "${work:?}/tmp/"*
  fi
  if [[ -n "$(find "$prefix/bin" -mindepth 1 ! -name nubo)" ]]; then
    fail "left in bin: $(ls -A "$prefix/bin")"
  fi
  if $case_ok; then
    echo "ok: $case_name"
    passed=$((passed + 1))
  fi
}
# run_published: the published installer as its users run it.
run_published() {
  curl -fsS "$location/install.sh" | TMPDIR="$work/tmp" sh -s -- --prefix "$prefix" >"$work/out" 2>"$work/err"
}
# run_template ARGS...: the repository's copy, which has no key built in.
run_template() {
  TMPDIR="$work/tmp" sh "$src/scripts/install.sh" --prefix "$prefix" "$@" >"$work/out" 2>"$work/err"
}
expect_installed() { # VERSION
  if [[ "$(stat -c %a "$prefix/bin/nubo" 2>/dev/null)" != 755 ]]; then
    fail "bin/nubo is not installed 0755: $(cat "$work/err")"
  elif [[ "$("$prefix/bin/nubo")" != "nubo $1" ]]; then
    fail "the installed nubo is not $1"
  fi
  if ! grep -q "Installed nubo $1: $prefix/bin/nubo" "$work/out"; then
    fail "no installed message: $(cat "$work/out")"
  fi
}

begin "a signed release installs through curl | sh, and a newer one replaces it"
publish v1.2.0 2026-01-02T03:04:05
if ! run_published; then fail "refused: $(cat "$work/err")"; fi
expect_installed v1.2.0
publish v1.3.0 2026-02-02T03:04:05
if ! run_published; then fail "refused the newer release: $(cat "$work/err")"; fi
expect_installed v1.3.0
end

begin "the repository's copy installs given the key and the location"
publish v1.2.0 2026-01-02T03:04:05
if ! run_template --public-key "$public_key" --location "$location/"; then fail "refused: $(cat "$work/err")"; fi
expect_installed v1.2.0
end

# Each refusal: how the published release is spoiled (after a good one is published), how the
# installer is run, and what it must say. The client installed before must be left as it was.
tamper_byte() { # one byte of the archive's gzip data, its size unchanged
  printf 'X' | dd of="$releases/$name.tar.gz" bs=1 seek=40 conv=notrunc status=none
}
refusals=(
  "archive changed, same size|tamper_byte|run_published|SHA-256 differs from the manifest"
  "archive cut short|truncate -s -1 $releases/$name.tar.gz|run_published|size differs from the manifest"
  "archive grown|printf x >>$releases/$name.tar.gz|run_published|cannot download $location/$name.tar.gz"
  "manifest edited after signing|sed -i s/abc1234/abc1235/ $releases/$name.manifest.json|run_published|not signed by the release key"
  "manifest signed by another key|seal v1.2.0 2026-01-02T03:04:05 $work/other-key/release-key.pem|run_published|not signed by the release key"
  "signature missing|rm $releases/$name.manifest.json.sig|run_published|cannot download"
  "latest.json names another version|sed -i s/v1.2.0/v1.2.1/ $releases/latest.json|run_published|latest.json names another release"
  "latest.json names another build time|sed -i s/03:04:05/03:04:06/ $releases/latest.json|run_published|latest.json names another release"
  "nubo is a symbolic link|ln -sf /bin/sh $work/stage/nubo; pack nubo; seal v1.2.0 2026-01-02T03:04:05|run_published|not a regular file"
  "nubo writable by its group|chmod 0775 $work/stage/nubo; pack nubo; seal v1.2.0 2026-01-02T03:04:05|run_published|has mode -rwxrwxr-x"
  "nubo twice in the archive|pack nubo nubo; seal v1.2.0 2026-01-02T03:04:05|run_published|more than one nubo"
  "no key anywhere|true|run_template --location $location|no public key"
  "not an Ed25519 key|true|run_template --location $location --public-key $work/key/release-key.pem|not an Ed25519 PEM public key"
  "plain http elsewhere|true|run_template --public-key $public_key --location http://releases.nubo.test/releases|plain http is only for this machine"
  "plain http to a name under 127.|true|run_template --public-key $public_key --location http://127.0.0.1.nubo.test/releases|plain http is only for this machine"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r title spoil runner message <<<"$row"
  begin "refused: $title"
  publish v1.2.0 2026-01-02T03:04:05
  eval "$spoil"
  printf 'old\n' >"$prefix/bin/nubo"
  # shellcheck disable=SC2086 # the runner and its arguments are words
  if $runner; then
    fail "installed"
  elif ! grep -qF "$message" "$work/err"; then
    fail "expected \"$message\", got: $(cat "$work/err")"
  fi
  if [[ "$(cat "$prefix/bin/nubo")" != old ]]; then
    fail "the installed client changed"
  fi
  end
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
