#!/usr/bin/env bash
# Files between Windows and Linux: the Windows program under Wine on one host of a private
# network and the Linux program on another; each lists the other by discovery, then a folder
# (Cyrillic names, spaces, a nested tree and a 50 MB file) goes from Linux to Windows and back
# from Windows to Linux, every file must arrive byte for byte, and both sessions must go over
# TLS: the sender's "encrypted" event and the receiver's request marked secure, with the same
# code on both sides. Non-zero when anything fails.
#   scripts/windows/cross-transfer.sh LINUX_PROGRAM WINDOWS_FOLDER
# LINUX_PROGRAM: build/src/quorvel-send; WINDOWS_FOLDER: the deployed Windows program.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux=$(realpath "$1")
windows=$(realpath "$2")/quorvel-send.com
[ -x "$linux" ] && [ -f "$windows" ] || { sed -n '2,7p' "$0" >&2; exit 2; }

source scripts/windows/wine-hosts.sh
work=$(mktemp -d)
trap 'wine_hosts_down; rm -rf "$work"' EXIT
wine_hosts_up 2
started=$SECONDS

# Host 1 runs Windows, host 2 Linux; each with its own settings, identity and folders.
on_windows() {
  wine_host_run 1 env QUORVEL_DEVICE_NAME=Windows-Host QUORVEL_SETTINGS_FILE='C:\quorvel.ini' \
    "$wine_bin" "$windows" "$@"
}
on_linux() {
  wine_host_run 2 env QUORVEL_DEVICE_NAME=Linux-Host QUORVEL_SETTINGS_FILE="$work/linux.ini" \
    HOME="$work/linux-home" "$linux" "$@"
}
windows_drive=$wine_hosts_dir/host1/prefix/drive_c

# What goes across: names Windows and Linux both allow, a tree three levels deep, and one
# file large enough to take many chunks.
outbox="$work/outbox/Отчёт за май"
mkdir -p "$outbox/Фото с отпуска/день 1" "$outbox/notes"
printf 'привет, мир\n' >"$outbox/Заметка.txt"
printf 'spaces in the name\n' >"$outbox/notes/a file with spaces.txt"
head -c 123457 /dev/urandom >"$outbox/Фото с отпуска/день 1/снимок 001.jpg"
head -c 0 /dev/urandom >"$outbox/Фото с отпуска/пустой файл"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$outbox/большой файл.bin"

# Waits until file holds a line with text, or the seconds pass.
wait_for_line() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "No \"$text\" in $file after $seconds s:" >&2
  cat "$file" >&2
  return 1
}

# The received tree must be the sent one, byte for byte.
same_tree() {
  local sent=$1 received=$2
  if ! diff -r "$sent" "$received"; then
    echo "Received tree differs from the sent one" >&2
    return 1
  fi
}

# Whether the sessions the send log names went over TLS as both ends saw them: the sender's
# "encrypted" event, and the receiver's request of the same session secure, with the same code
# (made of both keys, so each side used the key the other presented).
encrypted_both_ends() { # send log, receive log
  python3 - "$1" "$2" <<'EOF'
import json, sys
def events(path, name):
    found = []
    for line in open(path, encoding='utf-8', errors='replace'):
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and event.get('event') == name:
            found.append(event)
    return found
sent = events(sys.argv[1], 'encrypted')
if not sent:
    sys.exit('the sender printed no "encrypted" event')
for encrypted in sent:
    asked = [r for r in events(sys.argv[2], 'request') if r.get('session') == encrypted['session']]
    if not asked:
        sys.exit(f"the receiver printed no request of session {encrypted['session']}")
    if asked[-1].get('secure') is not True or asked[-1].get('code') != encrypted.get('code'):
        sys.exit(f"the receiver saw session {encrypted['session']} as secure {asked[-1].get('secure')}, "
                 f"code {asked[-1].get('code')}; the sender's code was {encrypted.get('code')}")
print(f"code {sent[0]['code']} on both sides")
EOF
}

status=0

# Discovery both ways: each lists the other within a few announces.
on_windows receive --yes --json --dir 'C:\inbox' >"$work/windows-receive.log" 2>&1 &
wait_for_line "$work/windows-receive.log" '"event":"ready"' 60
on_linux devices --json --wait 6 >"$work/linux-devices.log" 2>&1 || true
on_windows devices --json --wait 6 >"$work/windows-devices.log" 2>"$work/windows-devices.err" &
windows_devices=$!
on_linux receive --yes --json --dir "$work/linux-inbox" >"$work/linux-receive.log" 2>&1 &
wait_for_line "$work/linux-receive.log" '"event":"ready"' 30
wait "$windows_devices" || true
# The Windows build says so in its beacons.
if grep '"name":"Windows-Host"' "$work/linux-devices.log" | grep -q '"os":"windows"'; then
  echo "Linux lists the Windows program by discovery, as \"windows\""
else
  echo "Linux did not hear the Windows program:" >&2; cat "$work/linux-devices.log" >&2; status=1
fi
if grep -q '"name":"Linux-Host"' "$work/windows-devices.log"; then
  echo "Windows lists the Linux program by discovery"
else
  echo "Windows did not hear the Linux program:" >&2; cat "$work/windows-devices.log" "$work/windows-devices.err" >&2; status=1
fi

# Linux to Windows, by name.
if on_linux send --json --to Windows-Host "$outbox" >"$work/to-windows.log" 2>&1; then
  same_tree "$outbox" "$windows_drive/inbox/Отчёт за май" && echo "Linux → Windows: every file byte-identical" || status=1
  if code=$(encrypted_both_ends "$work/to-windows.log" "$work/windows-receive.log" 2>&1); then
    echo "Linux → Windows: over TLS, $code"
  else
    echo "Linux → Windows was not encrypted: $code" >&2; status=1
  fi
else
  echo "Sending to Windows failed:" >&2; cat "$work/to-windows.log" >&2; status=1
fi

# Windows to Linux, by name, from the Linux folder as Windows sees it (drive Z: is /).
if on_windows send --json --to Linux-Host "Z:${outbox//\//\\}" >"$work/to-linux.log" 2>&1; then
  same_tree "$outbox" "$work/linux-inbox/Отчёт за май" && echo "Windows → Linux: every file byte-identical" || status=1
  if code=$(encrypted_both_ends "$work/to-linux.log" "$work/linux-receive.log" 2>&1); then
    echo "Windows → Linux: over TLS, $code"
  else
    echo "Windows → Linux was not encrypted: $code" >&2; status=1
  fi
else
  echo "Sending to Linux failed:" >&2; cat "$work/to-linux.log" >&2; status=1
fi

[ $status = 0 ] || { echo "--- Windows receiver"; cat "$work/windows-receive.log"; echo "--- Linux receiver"; cat "$work/linux-receive.log"; } >&2
echo "Cross-system transfer took $((SECONDS - started)) s"
exit $status
