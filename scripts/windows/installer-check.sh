#!/usr/bin/env bash
# The installer under Wine: installs silently (/S) for the current user, leaves the program
# that starts, the Start-menu shortcut, the "Send to" shortcut and the uninstall entry; the
# uninstaller (/S) takes all of it away again, and the program's start with the system too.
# Non-zero when anything is missing or left behind.
#   scripts/windows/installer-check.sh SETUP_EXE
set -euo pipefail
cd "$(dirname "$0")/../.."
setup=$(realpath "$1")

source scripts/windows/wine-hosts.sh
trap wine_hosts_down EXIT
wine_hosts_up 1

drive=$wine_hosts_dir/host1/prefix/drive_c
user=$(ls "$drive/users" | grep -vx Public | head -n 1)
installed=$drive/users/$user/AppData/Local/Programs/QuorvelSend
shortcut="$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvel Send.lnk"
send_to="$drive/users/$user/AppData/Roaming/Microsoft/Windows/SendTo/Quorvel Send.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelSend'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
status=0
fail() { echo "installer: $*" >&2; status=1; }

wine_host_wine 1 "$setup" /S || fail "the silent install exited with $?"
for file in quorvel-send.exe quorvel-send.com uninstall.exe Qt6Core.dll platforms/qwindows.dll translations/qtbase_ru.qm \
            libssl-3-x64.dll libcrypto-3-x64.dll tls/qopensslbackend.dll; do
  [ -f "$installed/$file" ] || fail "not installed: $file"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
[ -f "$send_to" ] || fail "no \"Send to\" shortcut"
# It starts the window (which takes the chosen files as its arguments), not the console build.
# (Read whole first: grep -q ending early would fail the pipe under pipefail.)
targets=$( { strings "$send_to"; strings -e l "$send_to"; } 2>/dev/null || true)
grep -qi 'QuorvelSend\\quorvel-send\.exe' <<<"$targets" \
  || fail "the \"Send to\" shortcut does not name the installed quorvel-send.exe"
wine_host_wine 1 reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry"
# The installed program runs: its version from the console build.
version=$(wine_host_wine 1 "$installed/quorvel-send.com" --version 2>/dev/null | tr -d '\r')
[[ "$version" == "Quorvel Send "* ]] || fail "the installed program does not start: \"$version\""

# What the program's setting "start with the system" writes, for the uninstaller to remove.
wine_host_wine 1 reg add "$run_key" /v QuorvelSend /d "\"C:\\users\\$user\\AppData\\Local\\Programs\\QuorvelSend\\quorvel-send.exe\" --tray" /f \
  >/dev/null 2>&1 || fail "could not write the start with the system to check its removal"

wine_host_wine 1 "$installed/uninstall.exe" /S || fail "the silent uninstall exited with $?"
# The uninstaller copies itself away and works from there: wait for it to finish.
wine_host_run 1 "$wineserver_bin" -w
[ ! -e "$installed" ] || fail "left behind: $(cd "$installed" && find . | head -n 5 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
[ ! -e "$send_to" ] || fail "the \"Send to\" shortcut is left"
if wine_host_wine 1 reg query "$run_key" /v QuorvelSend >/dev/null 2>&1; then fail "the start with the system is left"; fi
if wine_host_wine 1 reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi

[ $status = 0 ] && echo "Installer: silent install (with \"Send to\") and uninstall leave nothing behind"
exit $status
