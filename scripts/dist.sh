#!/usr/bin/env bash
# Makes a signed release of the client (`make dist RELEASE_KEY=...` runs it). In DIST:
#   nubo-cli-OS-ARCH.tar.gz             nubo (stripped), nubo.1, completion/{nubo.bash,_nubo,nubo.fish} and
#                                       licenses/nlohmann-json.txt (compiled into nubo)
#   nubo-cli-OS-ARCH.tar.gz.sha256      its checksum, as sha256sum writes it
#   nubo-cli-OS-ARCH.manifest.json      version, commit, build time, archive name, SHA-256 and size
#   nubo-cli-OS-ARCH.manifest.json.sig  the manifest's Ed25519 signature, base64
#   latest.json                         the descriptor clients compare their build with
#   install.sh                          the installer, with this release location and key built in
# Settings, from the environment:
#   RELEASE_KEY        the private key (scripts/release-key.sh); required
#   SOURCE_DATE_EPOCH  the build time in seconds since 1970 (default: the last commit's time)
#   DIST               where the files go (default dist)
#   DIST_BUILD         the build folder (default build/dist)
#   NUBO_VERSION       the version (default: the latest v* tag, as for every build)
#   CMAKE_ARGS         more cache settings, e.g. -DNUBO_RELEASE_CHANNEL=URL
#   JOBS               parallel compile jobs (default 2)
# The same sources and settings give the same archive, byte for byte.
set -euo pipefail
export LC_ALL=C TZ=UTC

fail() {
  echo "dist: $*" >&2
  exit 1
}
if [[ -z "${RELEASE_KEY:-}" ]]; then
  cat >&2 <<'EOF'
dist: RELEASE_KEY is not set, and an unsigned build is not a release.
usage: make dist RELEASE_KEY=path/release-key.pem [SOURCE_DATE_EPOCH=seconds] [DIST=dist]
                 [NUBO_VERSION=vX.Y.Z] [CMAKE_ARGS='-DNUBO_RELEASE_CHANNEL=URL ...']
A key pair is made with: scripts/release-key.sh DIR
EOF
  exit 2
fi
[[ -f "$RELEASE_KEY" ]] || fail "RELEASE_KEY: $RELEASE_KEY is not a file"
openssl pkey -in "$RELEASE_KEY" -noout -text 2>/dev/null | head -n 1 | grep -q '^ED25519 Private-Key:' ||
  fail "RELEASE_KEY: $RELEASE_KEY is not an Ed25519 private key (scripts/release-key.sh makes one)"
key=$(realpath "$RELEASE_KEY")
cd "$(dirname "$0")/.."
src=$PWD
# DIST and DIST_BUILD are relative to the repository, where make runs.
mkdir -p "${DIST:-dist}" "${DIST_BUILD:-build/dist}"
dist=$(cd "${DIST:-dist}" && pwd)
build=$(cd "${DIST_BUILD:-build/dist}" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"

# The public half the client trusts; rewritten only when it changes, so a rebuild stays a no-op.
openssl pkey -in "$key" -pubout -out "$build/release-key.pub.pem.new"
if cmp -s "$build/release-key.pub.pem.new" "$build/release-key.pub.pem"; then
  rm "$build/release-key.pub.pem.new"
else
  mv "$build/release-key.pub.pem.new" "$build/release-key.pub.pem"
fi

# A fresh cache each time, so that the release has exactly the settings of this command line: the
# version and commit from git unless given, the build time from SOURCE_DATE_EPOCH
# (cmake/BuildSettings.cmake), nothing left over from an earlier run. Objects whose flags are the
# same are not rebuilt.
rm -f "$build/CMakeCache.txt"
settings=(-DNUBO_RELEASE_PUBLIC_KEY="$build/release-key.pub.pem")
if [[ -n "${NUBO_VERSION:-}" ]]; then
  settings+=(-DNUBO_VERSION="$NUBO_VERSION")
fi
# shellcheck disable=SC2206 # CMAKE_ARGS is a list of words
settings+=(${CMAKE_ARGS:-})
echo "dist: configuring $build"
cmake --preset release -B "$build" "${settings[@]}" >/dev/null
echo "dist: building nubo, its manual page and nubo-release"
cmake --build "$build" -j "${JOBS:-2}" --target nubo nubo_manual nubo-release

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
name="nubo-cli-$(cache_value NUBO_OS)-$(cache_value NUBO_ARCH)"
channel=$(cache_value NUBO_RELEASE_CHANNEL)
release="$build/src/nubo-release"

stage="$build/dist-stage"
out="$build/dist-out"
rm -rf "$stage" "$out"
mkdir -p "$stage/completion" "$stage/licenses" "$out"
strip --strip-all -o "$stage/nubo" "$build/src/nubo"
cp "$build/src/nubo.1" "$stage/nubo.1"
cp contrib/completion/nubo.bash contrib/completion/_nubo contrib/completion/nubo.fish "$stage/completion/"
# Libraries are linked dynamically but the header-only ones. Of those, nlohmann-json's licence (MIT)
# asks for its notice in every copy; Boost's exempts object code.
[[ -f /usr/share/doc/nlohmann-json3-dev/copyright ]] ||
  fail "the licence of nlohmann-json is missing from /usr/share/doc"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$stage/licenses/nlohmann-json.txt"
chmod 0755 "$stage/nubo"
chmod 0644 "$stage/nubo.1" "$stage"/completion/* "$stage"/licenses/*
# A path of this machine in the archive would make it differ between checkouts.
for file in nubo nubo.1; do
  if grep -qF -e "$src/" -e "$build/" "$stage/$file"; then
    fail "$file holds a path of this checkout; the archive would not be reproducible"
  fi
done

# Fixed order, owner and times, and no name or time in the gzip header.
files=(completion/_nubo completion/nubo.bash completion/nubo.fish licenses/nlohmann-json.txt nubo nubo.1)
tar -C "$stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
  -cf - "${files[@]}" | gzip -n -9 >"$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")

# The descriptor holds what was baked into this very build; the manifest repeats it.
"$release" latest >"$out/latest.json"
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" "$out/latest.json"; }
version=$(field version)
commit=$(field commit)
build_time=$(field build_time)
"$release" manifest --archive "$out/$name.tar.gz" --version "$version" --commit "$commit" \
  --build-time "$build_time" >"$out/$name.manifest.json"
"$release" sign --key "$key" "$out/$name.manifest.json" >"$out/$name.manifest.json.sig"
"$release" verify --public-key "$build/release-key.pub.pem" "$out/$name.manifest.json" \
  "$out/$name.manifest.json.sig" >/dev/null
bash scripts/bake-installer.sh "$build/release-key.pub.pem" "$channel" >"$out/install.sh"
chmod 0644 "$out"/*

mv -f "$out"/* "$dist/"
rmdir "$out"
echo "dist: nubo $version (commit $commit, built $build_time) in $dist"
(cd "$dist" && sha256sum "$name.tar.gz")
