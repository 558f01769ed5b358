#!/usr/bin/env bash
# The Windows build is not made here; this compiles every source it would compile (all of src/
# but the files chosen only for other systems, *_posix.cpp and *_other.cpp) with the MinGW
# cross compiler, syntax and types only, against this machine's Qt headers, so that a
# POSIX-only call or a broken Q_OS_WIN branch cannot land unseen. The project's own warnings are
# errors, as in its build; the libraries' headers are system headers and stay quiet. It also
# compiles the executable's Windows resources with windres. Non-zero when anything fails.
# scripts/check-windows-sources.sh [SOURCE...]
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
jobs=${JOBS:-$(nproc)}

qt=$(pkg-config --variable=includedir Qt6Core)
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "No project version found in CMakeLists.txt" >&2; exit 1; }

# The header-only libraries, without the rest of this system's /usr/include.
libs=$(mktemp -d)
trap 'rm -rf "$libs"' EXIT
ln -s /usr/include/nlohmann "$libs/nlohmann"
ln -s /usr/include/qcoro6/qcoro "$libs/qcoro"
ln -s /usr/include/boost "$libs/boost"

# The same language level, warnings and Qt defines as cmake/QuorvelOptions.cmake.
flags=(-std=c++20 -fsyntax-only -Werror -Wall -Wextra -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor
  -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_CAST_FROM_BYTEARRAY -DQT_NO_URL_CAST_FROM_STRING
  -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT "-DQUORVEL_VERSION=\"$version\""
  -Isrc -isystem "$libs" -isystem "$qt")
for module in QtCore QtGui QtWidgets QtNetwork QtConcurrent; do
  flags+=(-isystem "$qt/$module")
done

# One response file carries the flags to every compiler run; the sources compile in parallel,
# each one's messages kept together.
for flag in "${flags[@]}"; do
  printf '%s\n' "${flag//\"/\\\"}"
done >"$libs/flags"
check_source() {
  "$compiler" @"$libs/flags" "$1" >"$libs/$2.log" 2>&1 || { echo "Windows source does not compile: $1" >>"$libs/$2.log"; return 1; }
}
export -f check_source
export compiler libs

status=0
# Given sources (paths under src/) are checked alone, for a quick look at what one changed.
if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  find src -name '*.cpp' ! -name '*_posix.cpp' ! -name '*_other.cpp' | sort
fi | nl -w1 -s' ' | xargs -r -P "$jobs" -L 1 bash -c 'check_source "$1" "$0"' || status=1
cat "$libs"/*.log >&2 2>/dev/null || true

# The executable's resources: the manifest (well-formed XML too, which windres does not look
# at), the version record and the icon, with the version as the build passes it.
IFS=. read -r major minor patch <<<"$version"
if ! "$windres" -DQUORVEL_VERSION_MAJOR="$major" -DQUORVEL_VERSION_MINOR="$minor" -DQUORVEL_VERSION_PATCH="$patch" \
    -DQUORVEL_VERSION="\\\"$version\\\"" -i resources/windows/quorvel-send.rc -o "$libs/resources.o" \
    || ! python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' resources/windows/quorvel-send.manifest; then
  echo "Windows resources do not compile: resources/windows/" >&2
  status=1
fi
exit $status
