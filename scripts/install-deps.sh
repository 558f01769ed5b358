#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need. Quiet, and quick, when
# everything is already there.
set -euo pipefail

packages=(
  ca-certificates
  cmake ninja-build g++ pkg-config
  qt6-base-dev qcoro-qt6-dev qt6-translations-l10n
  nlohmann-json3-dev libboost-dev libssl-dev
  libgtest-dev libgmock-dev
  curl python3 openssl
  iproute2 util-linux nftables
  iputils-ping iperf3 tcpdump
  libfuse3-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools
  wine64 nsis
  fonts-roboto
  xvfb x11-utils x11-apps netpbm xdotool
  dbus
  dpkg-dev lintian desktop-file-utils appstream man-db bash-completion
  chromium libqrencode-dev
)
# Node and npm for the browser tests: any Node that brings npm will do.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
