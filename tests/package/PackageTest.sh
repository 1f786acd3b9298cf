#!/usr/bin/env bash
# The Debian package as a user installs it: scripts/package packs the built programs; the
# package's control data and contents are what an installed system needs; lintian finds no
# errors; unpacked into a scratch root, the installed programs answer --version and read
# the system-wide settings file.
#   PackageTest.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
SRC="$1"
BUILD="$2"
VERSION="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

deb="$(JZ_BUILD_DIR="$BUILD" "$SRC/scripts/package" --no-build)"
[ "$deb" = "$BUILD/jhcis2zarvo_${VERSION}_amd64.deb" ] || fail "package written as '$deb'"

# Control data.
[ "$(dpkg-deb --field "$deb" Package)" = jhcis2zarvo ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$VERSION" ] || fail "package version"
[ "$(dpkg-deb --field "$deb" Architecture)" = amd64 ] || fail "architecture"
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libc6 libstdc++6 libmariadb3 libsqlite3-0 libtomlplusplus3 libqt6widgets6 libcurl4; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib (computed from the programs): $depends"
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./conffiles
[ "$(cat "$scratch/conffiles")" = /etc/jhcis2zarvo/jhcis2zarvo.toml ] || fail "conffiles: $(cat "$scratch/conffiles")"

# Contents: every file the installed system needs, owned by root, nothing outside /usr and /etc.
contents="$(dpkg-deb --contents "$deb")"
for path in usr/bin/jhcis2zarvo usr/bin/jhcis2zarvo-cli usr/bin/jhcis2zarvo-update-service \
            etc/jhcis2zarvo/jhcis2zarvo.toml usr/share/applications/jhcis2zarvo.desktop \
            usr/share/icons/hicolor/scalable/apps/jhcis2zarvo.svg \
            usr/share/man/man1/jhcis2zarvo.1.gz usr/share/man/man1/jhcis2zarvo-cli.1.gz \
            usr/share/doc/jhcis2zarvo/copyright usr/share/doc/jhcis2zarvo/changelog.gz \
            usr/share/doc/jhcis2zarvo/guide.en.md usr/share/doc/jhcis2zarvo/guide.th.md; do
  grep -q " \./$path\$" <<<"$contents" || fail "the package lacks /$path"
done
awk '{print $2}' <<<"$contents" | grep -qv '^root/root$' && fail "files not owned by root: $contents"
awk '{print $NF}' <<<"$contents" | grep -Ev '^\./(usr|etc)/' | grep -qv '^\./$' && fail "files outside /usr and /etc"

# lintian: no errors (warnings are allowed; the ones we accept are listed with their reasons).
lintian --fail-on error --suppress-tags-from-file "$SRC/packaging/lintian-accepted" "$deb" \
  || fail "lintian reported errors"

# Unpacked into a scratch root, the installed programs run.
dpkg-deb -x "$deb" "$scratch/root"
cmp "$scratch/root/etc/jhcis2zarvo/jhcis2zarvo.toml" "$SRC/config/jhcis2zarvo.toml" || fail "settings file differs"
for program in jhcis2zarvo-cli jhcis2zarvo; do
  out="$(env -u JZ_SETTINGS "$scratch/root/usr/bin/$program" --version)"
  echo "$out"
  [ "$(sed -n 1p <<<"$out")" = "$program $VERSION" ] || fail "$program --version: $out"
  grep -qx 'protocols: .*mysql-4\.1.*' <<<"$out" || fail "$program lists no mysql protocol: $out"
  # Nothing beside the installed program: the system-wide settings file is the one read.
  grep -qx 'settings: /etc/jhcis2zarvo/jhcis2zarvo.toml' <<<"$out" || fail "$program settings file: $out"
done
out="$(JZ_SETTINGS=/srv/unit.toml "$scratch/root/usr/bin/jhcis2zarvo-cli" --version)"
grep -qx 'settings: /srv/unit.toml' <<<"$out" || fail "JZ_SETTINGS is not the first place: $out"
echo "package test: $deb passed"
