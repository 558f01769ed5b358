#!/usr/bin/env bash
# Builds the Debian package, quorvel-send_<version>_amd64.deb, and checks it with lintian,
# which must report no error. Like the other commands it first installs what is missing.
#
#   scripts/package-deb.sh              builds the program for it in build-package/
#   scripts/package-deb.sh --built DIR  packages what the build folder DIR already holds
#                                       (the test command packages its own build this way)
#
# The package is left in the build folder's package/ and its path printed last.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --built ]; then
  build=${2:?usage: package-deb.sh [--built BUILD_DIR]}
else
  scripts/install-deps.sh
  build=build-package
  # Built with Debian's hardening, as its own packages are (PIE, stack protector, fortified
  # calls, read-only relocations bound at start).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build" --target quorvel-send linux-desktop-files
fi

build=$(cd "$build" && pwd)
rm -rf "$build/package"
# cpack installs the project into a tree of its own, strips the program, asks dpkg-shlibdeps
# for the dependencies and writes the package.
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
deb=$(echo "$build"/package/quorvel-send_*_amd64.deb)
[ -f "$deb" ] || { echo "package-deb.sh: cpack made no package" >&2; exit 1; }
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
# lintian warns root that it runs as root; the checks are the same.
grep -v '^running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || { echo "package-deb.sh: lintian reports errors" >&2; exit 1; }
echo "$deb"
