#!/usr/bin/env bash
# The package that scripts/package-deb.sh left in BUILD_DIR/package installs into a throw-away
# root with everything a desktop needs where the desktop looks for it, its program runs from
# there, and every record of the release names the version the program was built as.
#
#   package_test.sh BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
build=$1 version=$2 source=$3
deb=$build/package/quorvel-send_${version}_amd64.deb
[ -f "$deb" ] || { echo "no package at $deb"; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

for file in bin/quorvel-send share/applications/quorvel-send.desktop share/metainfo/com.quorvel.send.metainfo.xml \
            share/man/man1/quorvel-send.1.gz share/bash-completion/completions/quorvel-send \
            share/doc/quorvel-send/copyright share/doc/quorvel-send/changelog.gz; do
  [ -s "$root/usr/$file" ] || fail "missing /usr/$file"
done
for side in 16 22 24 32 48 64 128 256 512; do
  icon=$root/usr/share/icons/hicolor/${side}x${side}/apps/quorvel-send.png
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  [ "$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | xargs)" = "0 0 $((side / 256)) $((side % 256)) 0 0 $((side / 256)) $((side % 256))" ] ||
    fail "no ${side}x${side} icon"
done
readelf -S "$root/usr/bin/quorvel-send" | grep -q "\.symtab" && fail "the program is not stripped"

shown=$(LD_LIBRARY_PATH= "$root/usr/bin/quorvel-send" --version) || fail "--version failed"
[ "$shown" = "Quorvel Send $version" ] || fail "--version says '$shown'"

grep -q "<release version=\"$version\"" "$source/resources/linux/com.quorvel.send.metainfo.xml" ||
  fail "the metainfo has no release $version"
[ "$(dpkg-parsechangelog -l "$source/resources/linux/debian/changelog" -S Version)" = "$version" ] ||
  fail "the Debian changelog's last entry is not $version"
grep -q "^\.TH QUORVEL-SEND 1 [0-9-]* \"Quorvel Send $version\"" "$source/resources/linux/quorvel-send.1" ||
  fail "the manual page is not of $version"
exit $((failures > 0))
