#!/usr/bin/env bash
# The Windows build under Wine: its test programs (scripts/build-windows.sh --tests builds them
# into BUILD_DIR/windows-tests, beside what they load), each test passed, failed or skipped
# with its reason; the installer, installed and uninstalled silently; and, given the Linux
# program, files sent both ways between it and the Windows one, and the Windows window with a
# request from it (screenshots in BUILD_DIR/window-shots). Non-zero when anything fails.
#   scripts/test-windows.sh [--linux LINUX_PROGRAM]     (BUILD_DIR: build-windows)
#
# They talk over loopback only, yet Wine opens their sockets in the namespace of its server, so
# they run on a host of a private network (scripts/windows/wine-hosts.sh). The console's tests
# get a terminal, for Wine gives a console only to a program started on one. The locale stays
# the machine's: Wine names files in the Unix locale's character set, and a Russian locale
# that is not installed would leave it unable to write Cyrillic names at all.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=
if [ "${1:-}" = --linux ] && [ -n "${2:-}" ]; then
  linux=$(realpath "$2")
elif [ $# -gt 0 ]; then
  sed -n '2,7p' "$0" >&2; exit 2
fi
build=${BUILD_DIR:-build-windows}
programs=$(realpath "$build/windows-tests")
[ -n "$(ls "$programs"/*_tests.exe 2>/dev/null)" ] || { echo "No Windows test programs in $programs" >&2; exit 1; }

source scripts/windows/wine-hosts.sh
results=$(mktemp -d)
trap 'wine_hosts_down; rm -f "$programs/openssl.exe"; rm -rf "$results"' EXIT
wine_hosts_up 1

# The TLS tests make their certificates with the openssl command: Qt's prefix has one for
# Windows, which runs beside the test programs (their DLLs are its own) once it is given a
# configuration, even an empty one, for the place it was built to look in is no Windows path.
qt_prefix=$(cat "$build/windows-qt-prefix" 2>/dev/null || true)
if [ -f "$qt_prefix/bin/openssl.exe" ]; then
  cp "$qt_prefix/bin/openssl.exe" "$programs/"
  : >"$results/openssl.cnf"
  export OPENSSL_CONF="Z:${results//\//\\}\\openssl.cnf"
else
  echo "No openssl.exe in Qt's prefix ($qt_prefix): the tests that need certificates skip" >&2
fi

run_program() {
  local program=$1 name
  name=$(basename "$program" .exe)
  local command=("$wine_bin" "$program" "--gtest_output=xml:Z:$results/$name.xml" --gtest_color=no)
  local started=$SECONDS
  if [ "$name" = console_tests ]; then
    wine_host_run 1 timeout 600 script -qec "${command[*]}" /dev/null >"$results/$name.log" 2>&1 || true
  else
    wine_host_run 1 timeout 600 "${command[@]}" >"$results/$name.log" 2>&1 || true
  fi
  echo "$((SECONDS - started))" >"$results/$name.seconds"
}
export -f run_program wine_host_run
export results wine_bin wine_hosts_dir wine_hosts_tag

# Two at a time, one per core; the longest first.
started=$SECONDS
ls -S "$programs"/*_tests.exe | xargs -P 2 -I{} bash -c 'run_program "$1"' _ {}
echo "Windows tests ran in $((SECONDS - started)) s"

status=0
(python3 - "$results" "$programs" <<'EOF'
import glob, os, sys, xml.etree.ElementTree as ET
results, programs = sys.argv[1], sys.argv[2]
status = 0
totals = dict(passed=0, failed=0, skipped=0)
for program in sorted(glob.glob(os.path.join(programs, '*_tests.exe'))):
    name = os.path.basename(program)[:-4]
    seconds = open(os.path.join(results, name + '.seconds')).read().strip()
    path = os.path.join(results, name + '.xml')
    if not os.path.exists(path):
        print(f'{name}: did not finish ({seconds} s); its output:')
        print(open(os.path.join(results, name + '.log'), errors='replace').read()[-4000:])
        status = 1
        continue
    counts = dict(passed=0, failed=0, skipped=0)
    for case in ET.parse(path).iter('testcase'):
        title = f"{case.get('classname')}.{case.get('name')}"
        failures = case.findall('failure')
        skipped = case.find('skipped')
        if failures:
            counts['failed'] += 1
            print(f'FAILED {name} {title}')
            for failure in failures:
                print('    ' + (failure.text or failure.get('message', '')).replace('\n', '\n    '))
        elif skipped is not None or case.get('result') == 'skipped':
            counts['skipped'] += 1
            reason = (skipped.get('message') if skipped is not None else '') or ''
            print(f'skipped {name} {title}: {reason.strip().splitlines()[-1] if reason.strip() else ""}')
        elif case.get('run', 'true') != 'false' and case.get('status', 'run') == 'run':
            counts['passed'] += 1
    print(f"{name}: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped ({seconds} s)")
    for key in totals:
        totals[key] += counts[key]
    if counts['failed']:
        status = 1
print(f"Windows tests: {totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
sys.exit(status)
EOF
) || status=1
wine_hosts_down

setup=$(ls "$build"/dist/QuorvelSend-*-setup.exe 2>/dev/null | head -n 1 || true)
if [ -n "$setup" ]; then
  scripts/windows/installer-check.sh "$setup" || status=1
fi
if [ -n "$linux" ]; then
  folder=$(ls -d "$build"/dist/QuorvelSend-*-win64 | head -n 1)
  scripts/windows/cross-transfer.sh "$linux" "$folder" || status=1
  scripts/windows/window-check.sh "$linux" "$folder" "$build/window-shots" || status=1
fi
exit $status
