#!/usr/bin/env bash
# Cross-builds Quorvel Send for 64-bit Windows with MinGW-w64 and packs what a Windows user
# downloads, in build-windows/dist/:
#   QuorvelSend-<version>-win64/        the program and everything it loads; runs as it is
#   QuorvelSend-<version>-win64.zip     that folder, zipped
#   QuorvelSend-<version>-setup.exe     the installer
#
#   scripts/build-windows.sh [--tests] [--no-installer] [--werror]
#
# --tests also builds the test programs that run on Windows (scripts/test-windows.sh runs them
# under Wine); --werror makes the program's own warnings errors, as the test command does. Qt, QCoro and OpenSSL 3 for Windows come from the first of:
#   $QUORVEL_WINDOWS_QT               a prefix holding them (as scripts/windows/build-qt.sh makes it)
#   ../shared/windows-qt/*.tar.xz     a ready copy beside the repository, unpacked into the cache once
#   scripts/windows/build-qt.sh       built here from source into the cache, once (about 45 minutes
#                                     on two cores; needs the network for the sources)
# The cache is $QUORVEL_CACHE, else $XDG_CACHE_HOME/quorvel-send, else ~/.cache/quorvel-send.
# $BUILD_DIR names the build folder (build-windows). A compiler launcher such as ccache is taken
# from $CMAKE_CXX_COMPILER_LAUNCHER, as CMake does.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
installer=1
werror=OFF
for argument in "$@"; do
  case "$argument" in
    --tests) tests=ON ;;
    --no-installer) installer=0 ;;
    --werror) werror=ON ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

build=$(realpath -m "${BUILD_DIR:-build-windows}")
cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-send}
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "No project version found in CMakeLists.txt" >&2; exit 1; }
toolchain=$PWD/cmake/toolchains/mingw-w64-x86_64.cmake

# Qt and QCoro for Windows.
shared_copy=$(ls ../shared/windows-qt/qt-*-mingw-w64.tar.xz 2>/dev/null | head -n 1 || true)
if [ -n "${QUORVEL_WINDOWS_QT:-}" ]; then
  qt=$QUORVEL_WINDOWS_QT
elif [ -n "$shared_copy" ]; then
  # One folder per copy: a changed copy unpacks beside the old one instead of over it.
  stamp=$(stat -c '%s-%Y' "$shared_copy")
  qt=$cache/windows-qt-$stamp/qt-mingw-w64
  if [ ! -f "$qt/.unpacked" ]; then
    echo "Unpacking $shared_copy into $cache/windows-qt-$stamp"
    rm -rf "$cache/windows-qt-$stamp"
    mkdir -p "$cache/windows-qt-$stamp"
    tar -xJf "$shared_copy" -C "$cache/windows-qt-$stamp"
    touch "$qt/.unpacked"
  fi
else
  qt=$cache/windows-qt-built/qt-mingw-w64
  # A prefix built before OpenSSL joined it is built again.
  [ -f "$qt/.built" ] && [ -f "$qt/lib/libcrypto.dll.a" ] || scripts/windows/build-qt.sh "$qt"
fi
[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ] || { echo "No Qt for Windows in $qt" >&2; exit 1; }
# The program links OpenSSL's libcrypto, and Qt's TLS backend loads both of its DLLs.
for file in lib/libcrypto.dll.a include/openssl/evp.h bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll \
            plugins/tls/qopensslbackend.dll; do
  [ -f "$qt/$file" ] || { echo "No OpenSSL for Windows in $qt: $file is missing" >&2; exit 1; }
done
echo "Qt for Windows: $qt"

# Boost and nlohmann-json are headers only: this system's serve, seen through a prefix of
# their own so that nothing else of /usr/include reaches the Windows compiler.
headers=$build/host-headers
mkdir -p "$headers/include" "$headers/share/cmake"
ln -sfn /usr/include/nlohmann "$headers/include/nlohmann"
ln -sfn /usr/include/boost "$headers/include/boost"
rm -rf "$headers/share/cmake/nlohmann_json"
cp -r /usr/share/cmake/nlohmann_json "$headers/share/cmake/"

# Windows refuses to start a program whose manifest is not well-formed XML, and windres does
# not look inside it.
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' resources/windows/quorvel-send.manifest

# Found packages stay in CMake's cache: another Qt prefix needs a fresh configuration.
if [ "$(cat "$build/windows-qt-prefix" 2>/dev/null)" != "$qt" ]; then
  rm -f "$build/CMakeCache.txt"
  mkdir -p "$build"
  echo "$qt" >"$build/windows-qt-prefix"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$qt;$headers" -DCMAKE_PREFIX_PATH="$qt;$headers" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBoost_INCLUDE_DIR="$headers/include" -DBoost_NO_BOOST_CMAKE=ON -DOPENSSL_ROOT_DIR="$qt" \
  -DQUORVEL_BUILD_TESTS=$tests -DQUORVEL_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build "$build"

# The folder a user runs: stripped, as nothing here debugs it.
dist=$build/dist
folder=$dist/QuorvelSend-$version-win64
rm -rf "$dist"
scripts/windows/deploy.sh "$qt" "$folder" "$build/src/quorvel-send.exe" "$build/src/quorvel-send.com"
find "$folder" -name '*.exe' -o -name '*.com' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
(cd "$dist" && python3 -m zipfile -c "QuorvelSend-$version-win64.zip" "QuorvelSend-$version-win64")
echo "Windows program: $folder"
echo "Zip: $dist/QuorvelSend-$version-win64.zip ($(du -h "$dist/QuorvelSend-$version-win64.zip" | cut -f1))"

if [ "$installer" = 1 ]; then
  makensis -V2 -DVERSION="$version" -DSOURCE_DIR="$(realpath "$folder")" \
    -DICON="$PWD/resources/windows/quorvel-send.ico" \
    -DOUTPUT="$(realpath "$dist")/QuorvelSend-$version-setup.exe" resources/windows/installer.nsi
  echo "Installer: $dist/QuorvelSend-$version-setup.exe ($(du -h "$dist/QuorvelSend-$version-setup.exe" | cut -f1))"
fi

# The test programs run from a folder of their own with what they load, the offscreen
# platform among it.
if [ "$tests" = ON ]; then
  rm -rf "$build/windows-tests"
  QUORVEL_EXTRA_PLUGINS=platforms/qoffscreen.dll scripts/windows/deploy.sh "$qt" "$build/windows-tests" \
    "$build"/tests/*.exe
fi
