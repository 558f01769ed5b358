#!/usr/bin/env bash
# The Windows-only sources are not built here; this at least compiles each of them with the
# MinGW cross compiler (syntax and types only, against this machine's Qt headers), so that
# they cannot quietly rot. Non-zero when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."

qt=$(pkg-config --variable=includedir Qt6Core)
# The header-only libraries, without the rest of this system's /usr/include.
libs=$(mktemp -d)
trap 'rm -rf "$libs"' EXIT
ln -s /usr/include/nlohmann "$libs/nlohmann"
ln -s /usr/include/qcoro6/qcoro "$libs/qcoro"
status=0
while IFS= read -r source; do
  if ! x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Wno-attributes \
      -DQT_NO_CAST_FROM_ASCII -Isrc -I"$libs" -I"$qt" -I"$qt/QtCore" -I"$qt/QtNetwork" "$source"; then
    echo "Windows source does not compile: $source" >&2
    status=1
  fi
done < <(find src -name '*_win.cpp' | sort)
exit $status
