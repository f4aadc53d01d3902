#!/usr/bin/env bash
# Writes scripts/install.sh to standard output with a release location and the public key releases
# are signed with built in, for publishing beside a release (scripts/dist.sh does):
#   scripts/bake-installer.sh PUBLIC.pem LOCATION > DIST/install.sh
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 PUBLIC.pem LOCATION" >&2
  exit 2
fi
key=$1
location=$2
template="$(dirname "$0")/install.sh"

if ! openssl pkey -pubin -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q '^ED25519 Public-Key:'; then
  echo "$0: $key is not an Ed25519 PEM public key" >&2
  exit 1
fi
# Both land between single quotes in a shell script.
if [[ ! $location =~ ^https?://[^[:space:]\'\"\\]+$ ]]; then
  echo "$0: the release location is not a plain http(s) URL: $location" >&2
  exit 1
fi

KEY=$(openssl pkey -pubin -in "$key") LOCATION=$location awk '
  /^release_location=/ { print "release_location='\''" ENVIRON["LOCATION"] "'\''"; found++; next }
  /^release_public_key=/ { print "release_public_key='\''" ENVIRON["KEY"] "'\''"; found++; next }
  { print }
  END { if (found != 2) exit 1 }' "$template" || {
  echo "$0: $template has no release_location= and release_public_key= lines" >&2
  exit 1
}
