#!/bin/sh
# Installs the nubo client from a signed release:
#
#   curl -fsSL https://releases.nubo.example/install.sh | sh
#   curl -fsSL https://releases.nubo.example/install.sh | sh -s -- --prefix "$HOME/.local"
#
#   --prefix DIR       install DIR/bin/nubo (default /usr/local as root, ~/.local otherwise)
#   --location URL     the release folder (default: the one this copy was published in)
#   --public-key FILE  the PEM public key releases are signed with (default: the one built in)
#
# It downloads latest.json, this machine's manifest, the manifest's signature and the archive, checks
# the signature with openssl before reading the manifest, the manifest against latest.json and the
# archive's size and SHA-256 against the manifest, and installs only the executable `nubo`, 0755.
# Nothing is installed unless every check passes; its temporary folder is removed on exit.
# The copy in the repository has no key built in: scripts/dist.sh publishes one that has.
set -eu

# Set by scripts/bake-installer.sh when a release is made.
release_location='https://releases.nubo.example'
release_public_key=''

# Download bounds; clients refuse archives over 512 MiB as well.
small_max=65536
archive_max=536870912

say() { printf '%s\n' "$*"; }
die() {
  printf 'nubo installer: %s\n' "$*" >&2
  exit 1
}
options() {
  cat <<EOF
usage: install.sh [--prefix DIR] [--location URL] [--public-key FILE]
  --prefix DIR       install DIR/bin/nubo (default /usr/local as root, ~/.local otherwise)
  --location URL     the release folder (default $release_location)
  --public-key FILE  the PEM public key releases are signed with$([ -z "$release_public_key" ] || printf ' (default: built in)')
EOF
}
usage() {
  printf 'nubo installer: %s\n' "$1" >&2
  options >&2
  exit 2
}

work=''
staged=''
cleanup() {
  if [ -n "$staged" ]; then rm -f "$staged"; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}

# https, or plain http to this machine alone (a local platform in tests and demos). Sets `scheme`.
check_location() {
  case $1 in
    https://*) scheme=https ;;
    http://*) scheme=http ;;
    *) die "the release location must be an https:// URL: $1" ;;
  esac
  rest=${1#*://}
  hostport=${rest%%/*}
  case $hostport in
    '' | *@*) die "the release location has no plain host: $1" ;;
    \[*) host=${hostport%%]*}] ;;
    *) host=${hostport%%:*} ;;
  esac
  if [ "$scheme" = http ]; then
    case $host in
      localhost | '[::1]') ;;
      127.*[!0-9.]* | 127.*..* | 127.*.) die "plain http is only for this machine; use https: $1" ;;
      127.*) ;;
      *) die "plain http is only for this machine (127.0.0.1, localhost, [::1]); use https: $1" ;;
    esac
  fi
}

# fetch URL FILE MAX: no other protocol than the location's, redirects included, and at most MAX bytes.
fetch() {
  curl --fail --silent --show-error --location --proto "=$scheme" --proto-redir "=$scheme" \
    --connect-timeout 30 --max-time 900 --max-filesize "$3" --output "$2" "$1" ||
    die "cannot download $1"
  [ "$(wc -c <"$2")" -le "$3" ] || die "$1 is larger than $3 bytes"
}

# manifest_field NAME: a string value of the verified manifest.
manifest_field() {
  printf '%s\n' "$manifest" | sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"
}

# latest_field NAME: a string value of latest.json, whatever its spacing.
latest_field() {
  printf '%s\n' "$latest" | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"\\([^\"]*\\)\".*/\\1/p"
}

main() {
  prefix=''
  location=$release_location
  key_file=''
  while [ $# -gt 0 ]; do
    case $1 in
      --prefix | --location | --public-key)
        [ $# -ge 2 ] || usage "$1 needs a value"
        case $1 in
          --prefix) prefix=$2 ;;
          --location) location=$2 ;;
          --public-key) key_file=$2 ;;
        esac
        shift 2
        ;;
      --prefix=*) prefix=${1#*=} && shift ;;
      --location=*) location=${1#*=} && shift ;;
      --public-key=*) key_file=${1#*=} && shift ;;
      -h | --help) options && exit 0 ;;
      *) usage "unknown option $1" ;;
    esac
  done
  location=${location%/}
  check_location "$location"

  for tool in curl openssl tar gzip sha256sum mktemp sed; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is needed and not installed"
  done
  case $(uname -s) in
    Linux) os=linux ;;
    *) die "no release for $(uname -s)" ;;
  esac
  case $(uname -m) in
    x86_64 | amd64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) die "no release for $(uname -m)" ;;
  esac
  if [ -z "$prefix" ]; then
    if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix=${HOME:?}/.local; fi
  fi
  bindir=${prefix%/}/bin

  trap cleanup EXIT
  trap 'exit 1' HUP INT TERM
  work=$(mktemp -d "${TMPDIR:-/tmp}/nubo-install.XXXXXX") || die "cannot make a temporary folder"

  if [ -n "$key_file" ]; then
    if [ ! -f "$key_file" ] || [ ! -r "$key_file" ]; then die "cannot read the public key $key_file"; fi
    cp "$key_file" "$work/key.pem"
  elif [ -n "$release_public_key" ]; then
    printf '%s\n' "$release_public_key" >"$work/key.pem"
  else
    die "no public key to check the release with: this copy has none built in; pass --public-key FILE"
  fi
  case $(openssl pkey -pubin -in "$work/key.pem" -noout -text 2>/dev/null | head -n 1) in
    'ED25519 Public-Key:'*) ;;
    *) die "the public key is not an Ed25519 PEM public key" ;;
  esac

  name=nubo-cli-$os-$arch
  say "Checking the release at $location"
  fetch "$location/$name.manifest.json" "$work/manifest.json" "$small_max"
  fetch "$location/$name.manifest.json.sig" "$work/manifest.json.sig" "$small_max"
  # The signature first: nothing in the manifest is read before it is known to be the release key's.
  openssl base64 -d -A -in "$work/manifest.json.sig" -out "$work/signature" 2>/dev/null ||
    die "the manifest's signature is not base64"
  [ "$(wc -c <"$work/signature")" -eq 64 ] || die "the manifest's signature is not an Ed25519 signature"
  openssl pkeyutl -verify -pubin -inkey "$work/key.pem" -rawin -in "$work/manifest.json" \
    -sigfile "$work/signature" >/dev/null 2>&1 ||
    die "the manifest is not signed by the release key: nothing installed"

  # Signed manifests are one line in a fixed layout; anything else is refused.
  [ "$(wc -l <"$work/manifest.json")" -eq 1 ] || die "the manifest is not one line"
  manifest=$(cat "$work/manifest.json")
  layout='^\{"version":"[^"\\]+","commit":"[^"\\]+","build_time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}",'
  layout=$layout'"archive":"'$name'\.tar\.gz","sha256":"[0-9a-f]{64}","size":[0-9]{1,10}\}$'
  printf '%s\n' "$manifest" | grep -Eq "$layout" || die "the manifest is not laid out as expected"
  version=$(manifest_field version)
  build_time=$(manifest_field build_time)
  sha256=$(manifest_field sha256)
  size=$(printf '%s\n' "$manifest" | sed -n 's/.*"size":\([0-9]*\)}$/\1/p')
  [ "$size" -le "$archive_max" ] || die "the archive is larger than $archive_max bytes"

  fetch "$location/latest.json" "$work/latest.json" "$small_max"
  latest=$(tr -d '\r\n' <"$work/latest.json")
  if [ "$(latest_field version)" != "$version" ] || [ "$(latest_field build_time)" != "$build_time" ]; then
    die "latest.json names another release than the signed manifest ($version, built $build_time): nothing installed"
  fi

  say "Downloading nubo $version"
  fetch "$location/$name.tar.gz" "$work/$name.tar.gz" "$size"
  [ "$(wc -c <"$work/$name.tar.gz")" -eq "$size" ] || die "the archive's size differs from the manifest's: nothing installed"
  actual=$(sha256sum "$work/$name.tar.gz" | cut -d ' ' -f 1)
  [ "$actual" = "$sha256" ] || die "the archive's SHA-256 differs from the manifest's: nothing installed"

  # Only `nubo`, and only when it is one regular file: no link, folder or second copy. As for
  # `nubo upgrade`, its owner may run it and nobody else may change it, and it has no set-ID bit.
  listing=$(tar -tvzf "$work/$name.tar.gz" nubo 2>/dev/null) || die "the archive holds no nubo"
  [ "$(printf '%s\n' "$listing" | wc -l)" -eq 1 ] || die "the archive holds more than one nubo"
  case $listing in
    -*' nubo') ;;
    *) die "nubo in the archive is not a regular file" ;;
  esac
  case $listing in
    -??x?-[x-]?-[x-]' '*) ;;
    *) die "nubo in the archive has mode ${listing%% *}: it must be executable, with no set-ID bit or write access for others" ;;
  esac
  tar -xzOf "$work/$name.tar.gz" nubo >"$work/nubo" || die "cannot unpack nubo"

  # Beside its destination, then renamed over it: a failure leaves any installed client as it was.
  mkdir -p "$bindir" || die "cannot make $bindir"
  [ ! -d "$bindir/nubo" ] || die "$bindir/nubo is a folder"
  staged=$(mktemp "$bindir/.nubo.XXXXXX") || die "cannot write to $bindir"
  cat "$work/nubo" >"$staged" || die "cannot write to $bindir"
  chmod 0755 "$staged" || die "cannot make $staged executable"
  mv -f "$staged" "$bindir/nubo" || die "cannot install $bindir/nubo"
  staged=''

  say "Installed nubo $version: $bindir/nubo"
  case :${PATH:-}: in
    *:"$bindir":*) ;;
    *) say "$bindir is not in PATH; add it, e.g. export PATH=\"$bindir:\$PATH\"" ;;
  esac
}

# Last, so that a download cut short runs nothing.
main "$@"
