#!/usr/bin/env bash
# The Windows program's window under Wine and Xvfb, on a host of a private network: it comes
# up, reaches "ready" and paints the send view; a Linux peer on a second host asks to send a
# file and the incoming request shows; closing the window ends the program, which says
# goodbye to its peers first. Leaves screenshots in FOLDER (window-ready.png,
# window-request.png). Non-zero when a step does not happen.
#   scripts/windows/window-check.sh LINUX_PROGRAM WINDOWS_FOLDER FOLDER
# Needs xwd (x11-apps), netpbm and xdotool besides Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux=$(realpath "$1")
windows=$(realpath "$2")/quorvel-send.exe
shots=$(realpath -m "$3")
mkdir -p "$shots"

source scripts/windows/wine-hosts.sh
work=$(mktemp -d)
trap 'wine_hosts_down; rm -rf "$work"' EXIT
wine_hosts_up 2
display=:$((90 + $$ % 100))
logs=$wine_hosts_dir/host1/prefix/drive_c/users/$(ls "$wine_hosts_dir/host1/prefix/drive_c/users" | grep -vx Public | head -n 1)/AppData/Local/QuorvelSend/logs

# Xvfb's socket is an abstract one, which belongs to the network namespace: it runs on host 1.
wine_host_run 1 Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 50); do wine_host_run 1 env DISPLAY="$display" xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
wine_host_run 1 env DISPLAY="$display" QUORVEL_DEVICE_NAME=Windows-Host QUORVEL_SETTINGS_FILE='C:\quorvel.ini' \
  "$wine_bin" "$windows" >"$work/window.log" 2>&1 &

# Waits for a line in the program's log.
wait_for_log() {
  local text=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    grep -qs "$text" "$logs"/quorvel-*.log && return 0
    sleep 0.1
  done
  echo "window-check: no \"$text\" in the program's log after $seconds s" >&2
  cat "$logs"/quorvel-*.log "$work/window.log" >&2 2>/dev/null || true
  return 1
}

# The window alone, as the screen shows it.
screenshot() {
  local window
  window=$(wine_host_run 1 env DISPLAY="$display" xdotool search --name '^Quorvel Send$' | head -n 1)
  wine_host_run 1 env DISPLAY="$display" xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1"
  echo "window-check: $shots/$1"
}

wait_for_log "Приложение готово" 90
sleep 1 # the first frames after "ready" fade the device list in
geometry=$(wine_host_run 1 env DISPLAY="$display" xdotool search --name '^Quorvel Send$' getwindowgeometry | grep Geometry)
echo "window-check: window ${geometry##* }"
[ "${geometry##* }" = 980x860 ] || { echo "window-check: the window is not 980x860" >&2; exit 1; }
screenshot window-ready.png

# A Linux peer asks to send a file: the request waits for an answer on the Windows side.
printf 'отчёт\n' >"$work/отчёт за май.txt"
wine_host_run 2 env QUORVEL_DEVICE_NAME=Linux-Host QUORVEL_SETTINGS_FILE="$work/linux.ini" HOME="$work/linux-home" \
  "$linux" send --to Windows-Host "$work/отчёт за май.txt" >"$work/send.log" 2>&1 &
wait_for_log "Входящий запрос" 60
sleep 1
screenshot window-request.png

# Closing the window (Alt+F4: Xvfb has no window manager, hence no close button): the exit
# sequence runs and the program says goodbye first.
window=$(wine_host_run 1 env DISPLAY="$display" xdotool search --name '^Quorvel Send$' | head -n 1)
wine_host_run 1 env DISPLAY="$display" xdotool windowfocus --sync "$window" key alt+F4
wait_for_log "Анонс «bye» отправлен" 30
wait_for_log "Процесс завершается" 30
echo "window-check: closing the window sent the goodbye and ended the program"
