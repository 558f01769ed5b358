#!/usr/bin/env bash
# Makes a folder that runs on Windows without anything installed: the given executables, the
# DLLs they load from Qt's prefix and from MinGW's runtime (followed through every DLL's own
# imports), OpenSSL's two DLLs, the Qt plugins the program loads and Qt's Russian translations.
#   scripts/windows/deploy.sh QT_PREFIX FOLDER EXECUTABLE...
# Windows' own DLLs (kernel32, user32, ws2_32 and the like) are left to the system.
# $QUORVEL_EXTRA_PLUGINS adds plugins (paths under Qt's plugins folder), for the tests.
set -euo pipefail
qt=$1 folder=$2; shift 2

objdump=x86_64-w64-mingw32-objdump
compiler=x86_64-w64-mingw32-g++-posix
# The plugins Qt loads for this program: the platform, the native style and the TLS backends
# (transfers between two copies and the error reports go over TLS; OpenSSL's serves both ends
# of a connection, Schannel is there for a system where OpenSSL cannot load). The program
# draws its pictures itself, so no image format.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qopensslbackend.dll tls/qschannelbackend.dll
         ${QUORVEL_EXTRA_PLUGINS:-})
# Qt's OpenSSL backend loads these by name at run time, so no import names libssl: it must be
# placed by name (libcrypto is also imported by the program, which makes the device's key).
libraries=(libssl-3-x64.dll libcrypto-3-x64.dll)
# Qt's catalogue "qt" loads the catalogues it names; all three must be there for it to load.
translations=(qt_ru.qm qtbase_ru.qm qtmultimedia_ru.qm)
translation_dir=/usr/share/qt6/translations

mkdir -p "$folder"
declare -A placed=()

# Where a DLL the program needs comes from, or nothing for the system's own.
dll_source() {
  local name=$1 candidate
  for candidate in "$qt/bin/$name" "$qt/lib/$name"; do
    [ -f "$candidate" ] && { echo "$candidate"; return; }
  done
  candidate=$("$compiler" -print-file-name="$name")
  [ "$candidate" != "$name" ] && [ -f "$candidate" ] && echo "$candidate"
  return 0
}

# Copies the DLLs file imports, and theirs, into the folder.
place_imports() {
  local name source
  while read -r name; do
    [ -n "${placed[${name,,}]:-}" ] && continue
    placed[${name,,}]=1
    source=$(dll_source "$name")
    [ -n "$source" ] || continue
    cp "$source" "$folder/$name"
    place_imports "$folder/$name"
  done < <("$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p')
}

for executable in "$@"; do
  cp "$executable" "$folder/"
  place_imports "$executable"
done
for plugin in "${plugins[@]}"; do
  mkdir -p "$folder/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$folder/$plugin"
  place_imports "$folder/$plugin"
done
for library in "${libraries[@]}"; do
  [ -n "${placed[${library,,}]:-}" ] && continue
  placed[${library,,}]=1
  cp "$qt/bin/$library" "$folder/$library"
  place_imports "$folder/$library"
done
mkdir -p "$folder/translations"
for translation in "${translations[@]}"; do
  cp "$translation_dir/$translation" "$folder/translations/"
done
