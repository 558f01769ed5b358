#!/usr/bin/env bash
# Builds OpenSSL 3, Qt (qtbase) and QCoro for 64-bit Windows with Debian's MinGW-w64 into one
# prefix, for scripts/build-windows.sh when no ready copy is at hand. About 55 minutes on two cores.
#   scripts/windows/build-qt.sh PREFIX
#
# qtbase comes from Debian's own source package of the Qt this system has (apt-get source, with
# a deb-src entry added for the same Debian sources), so that this system's moc, rcc and uic
# serve as its host tools; it keeps its bundled zlib, pcre2, harfbuzz, freetype, libpng and
# libjpeg. OpenSSL comes from Debian's source package too (its DLLs, import libraries, headers
# and openssl.exe). QCoro comes from its 0.8.0 release archive ($QUORVEL_QCORO_ARCHIVE names a
# copy already downloaded). Only Core, Gui, Widgets, Network, Concurrent and Test are built,
# with the Windows platform, the Windows styles and both TLS backends (OpenSSL, loaded at run
# time, and Schannel); no OpenGL, SQL, D-Bus or printing. The prefix appears only once
# complete, so a broken build is never reused.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$(realpath -m "$1")
toolchain=$PWD/cmake/toolchains/mingw-w64-x86_64.cmake
qcoro_url=https://github.com/qcoro/qcoro/archive/refs/tags/v0.8.0.tar.gz

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  dpkg-dev perl make curl xz-utils cmake ninja-build qt6-base-dev-tools g++-mingw-w64-x86-64-posix >/dev/null

# A deb-src entry beside each deb one of this system's sources, once.
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${as_root[@]}" tee /etc/apt/sources.list.d/quorvel-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed 's/^deb /deb-src /' |
      "${as_root[@]}" tee /etc/apt/sources.list.d/quorvel-deb-src.list >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
echo "Building OpenSSL, qtbase $version and QCoro 0.8.0 for Windows into $prefix (about 55 minutes)"
(cd "$work" && apt-get source -qq "qt6-base=$version" >/dev/null)
qtbase=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
(cd "$work" && apt-get source -qq openssl >/dev/null)
openssl=$(find "$work" -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
if [ -n "${QUORVEL_QCORO_ARCHIVE:-}" ]; then
  cp "$QUORVEL_QCORO_ARCHIVE" "$work/qcoro.tar.gz"
else
  curl -fsSL -o "$work/qcoro.tar.gz" "$qcoro_url"
fi
mkdir "$work/qcoro"
tar -xzf "$work/qcoro.tar.gz" -C "$work/qcoro" --strip-components=1

# Debian's source leaves out the tablet header (src/3rdparty/wintab), so tablet events are
# off; and with OpenGL off, Qt 6.4.2's Windows platform still reaches for its dynamic-GL context.
sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
  "$qtbase/src/plugins/platforms/windows/qwindowswindow.cpp"

building=$prefix.building
rm -rf "$building"
(cd "$openssl" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- shared no-tests \
  --prefix="$building" --libdir=lib >/dev/null && make -j"$(nproc)" >/dev/null && make install_sw >/dev/null)
# The prefix moves once built: its pkg-config files name it relative to themselves.
sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$building"/lib/pkgconfig/*.pc
host=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
cmake -G Ninja -S "$qtbase" -B "$work/qt-build" "${host[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$building" \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_openssl=ON -DFEATURE_openssl_runtime=ON -DOPENSSL_ROOT_DIR="$building" -DCMAKE_FIND_ROOT_PATH="$building" \
  -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF -DBUILD_WITH_PCH=OFF
cmake --build "$work/qt-build"
cmake --install "$work/qt-build"

cmake -G Ninja -S "$work/qcoro" -B "$work/qcoro-build" "${host[@]}" \
  -DCMAKE_FIND_ROOT_PATH="$building" -DCMAKE_PREFIX_PATH="$building" -DCMAKE_INSTALL_PREFIX="$building" \
  -DCMAKE_BUILD_TYPE=Release -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF
cmake --build "$work/qcoro-build"
cmake --install "$work/qcoro-build"

touch "$building/.built"
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
mv "$building" "$prefix"
echo "Qt for Windows ready: $prefix"
