#!/usr/bin/env bash
# Makes the Ed25519 key pair releases are signed with:
#   DIR/release-key.pem      the private key (mode 0600): give it to `make dist RELEASE_KEY=...`,
#                            keep it off shared machines
#   DIR/release-key.pub.pem  the public key: build clients with -DNUBO_RELEASE_PUBLIC_KEY=<this file>
# An existing key is never overwritten.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
private="$dir/release-key.pem"
public="$dir/release-key.pub.pem"
if [[ -e "$private" || -e "$public" ]]; then
  echo "$0: $private or $public exists already; not replacing a key" >&2
  exit 1
fi
mkdir -p "$dir"
(umask 077 && openssl genpkey -algorithm ed25519 -out "$private")
openssl pkey -in "$private" -pubout -out "$public"
echo "private key: $private"
echo "public key:  $public"
