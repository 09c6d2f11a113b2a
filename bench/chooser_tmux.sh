#!/usr/bin/env bash
# The chooser over a folder of 10,000 names on the terminal display, in a private tmux server
# (80 x 25): the time from the second Tab to the list shown, from Home to the first name, from
# 1,000 Downs sent at once to the 1,001st name shown, and from PgDn to the end sent at once to
# the last name shown. Each is the wall time until the pane shows it, polled every few
# milliseconds. Prints figures; asserts nothing.
#   bench/chooser_tmux.sh [PATH/TO/cipherdesk] [NAMES]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
names=${2:-10000}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
work=$(mktemp -d)
sock="cdchooser-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/many"
(cd "$work/many" && seq 100000 $((100000 + names - 1)) | sed 's/^/f/' | xargs touch)
last=f$((100000 + names - 1))

now() { date +%s%N; }
shows() { tm capture-pane -p -t t | grep -qF -- "$1"; }
wait_for() {  # waits (at most 60 s) until the pane shows $1
  local end=$(($(now) + 60000000000))
  until shows "$1"; do
    [ "$(now)" -lt "$end" ] || { echo "timed out waiting for: $1" >&2; tm capture-pane -p -t t >&2; exit 1; }
    sleep 0.005
  done
}
timed() {  # timed WHAT TEXT KEYS...: sends the keys, then reports how long until TEXT shows
  local what=$1 text=$2 t0
  shift 2
  t0=$(now)
  tm send-keys -t t "$@"
  wait_for "$text"
  printf '%-44s %7.1f ms\n' "$what" "$(echo "($(now) - $t0) / 1000000" | bc -l)"
}

tm new-session -d -x 80 -y 25 -s t \
  "cd '$work/many'; exec env -u DISPLAY -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=terminal TERM=xterm-256color '$bin' -M"
wait_for "Encryption"
tm send-keys -t t E
wait_for "Encrypt a message to several people"
tm send-keys -t t 1
wait_for "Message file name"
tm send-keys -t t -l f
wait_for "? f"
tm send-keys -t t Tab
wait_for "? f10"
timed "second Tab to the list of $names shown" "f100000" Tab
timed "End to the last name" "$last" End
timed "Home to the first name" "f100000" Home
timed "1,000 Downs to the 1,001st name" "f101000" -N 1000 Down
tm send-keys -t t Home
wait_for "f100000"
pages=$(((names + 18) / 19))  # the answer on row 3: 19 names a page
timed "$pages PgDn to the last name" "$last" -N "$pages" NPage
tm send-keys -t t 'C-\'
