#!/usr/bin/env bash
# Bash completion offers what the command line takes: the commands first, each command's own
# options, folders for --dir, and nothing made up for values it cannot know.
#
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"

# In an empty folder, so that paths offered beside the commands are none.
cd "$(mktemp -d)" && mkdir inbox && trap 'rm -rf "$PWD"' EXIT

# The words bash offers for a line typed up to its end.
offered() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _quorvel_send quorvel-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

failures=0
expect() {
  local line=$1 wanted=$2 got
  got=$(offered "$line")
  if [[ $got != "$wanted" ]]; then
    echo "'$line<TAB>' offers '$got', not '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "quorvel-send " "devices doctor forget-key inbox receive send share"
expect "quorvel-send forget-key --" "--help --json --verbose"
expect "quorvel-send d" "devices doctor"
expect "quorvel-send --" "--help --version"
expect "quorvel-send receive --" "--dir --help --json --name --verbose --yes"
expect "quorvel-send receive --dir " "inbox"
expect "quorvel-send receive --name " ""
expect "quorvel-send devices --" "--help --json --verbose --wait"
expect "quorvel-send send --" "--help --json --to --verbose --wait"
expect "quorvel-send send --to " ""
expect "quorvel-send send --to nas " "inbox"
expect "quorvel-send doctor --" "--help --json --verbose --wait"
expect "quorvel-send share --" "--help --json --minutes --verbose"
expect "quorvel-send share " "inbox"
exit $((failures > 0))
