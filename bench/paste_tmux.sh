#!/usr/bin/env bash
# Peak memory and processor time of a large bracketed paste (10 MB by default) into an answer,
# measured with /usr/bin/time -v in a private tmux server (80 x 25): into the first answer of the
# shell's first Encryption form, and into our pgp's user id question of -kg. Prints figures;
# asserts nothing.
#   bench/paste_tmux.sh [PATH/TO/cipherdesk] [PATH/TO/pgp] [MEGABYTES]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
pgp=$(realpath "${2:-build/libexec/cipherdesk/pgp}")
mb=${3:-10}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
sock="cdpaste-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
head -c $((mb * 1000 * 1000)) /dev/zero | tr '\0' 'a' > "$work/paste"

wait_for() {  # waits (at most 30 s) until the pane shows $1
  for _ in $(seq 300); do
    tm capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  tm capture-pane -p -t t >&2
  return 1
}
# Waits until the process's processor time has not moved for a second.
settled() {
  local before=-1 now
  for _ in $(seq 120); do
    now=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo gone)
    [ "$now" = "$before" ] && return 0
    before=$now
    sleep 1
  done
}
start() {  # start COMMAND...: in a fresh pane, under /usr/bin/time
  tm kill-server 2>/dev/null || true
  rm -f "$work/time"
  tm new-session -d -x 80 -y 25 -s t \
    "cd '$work'; exec env -u DISPLAY -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=terminal TERM=xterm-256color GNUPGHOME='$work/gnupg' /usr/bin/time -v -o '$work/time' $*"
  tm set-option -g remain-on-exit on
}
pid_of() { pgrep -n -f -- "$1" | head -1; }
report() {  # report WHAT
  for _ in $(seq 100); do [ -s "$work/time" ] && break; sleep 0.1; done
  local rss user sys
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
  user=$(awk -F': ' '/User time/ { print $2 }' "$work/time")
  sys=$(awk -F': ' '/System time/ { print $2 }' "$work/time")
  printf '%-40s peak %6d KiB   processor %s s user + %s s system\n' "$1" "$rss" "$user" "$sys"
}
mkdir -m 700 "$work/gnupg"

# The shell: the Encryption menu, its first form, the paste into the first answer, then Break.
start "'$bin' -M"
wait_for "Encryption"
tm send-keys -t t E
sleep 1
tm send-keys -t t 1
sleep 1.5
tm load-buffer -b p "$work/paste"
tm paste-buffer -p -b p -t t
settled "$(pid_of "$bin -M")"
tm send-keys -t t 'C-\'
sleep 1
tm send-keys -t t Enter
report "shell, ${mb} MB pasted into an answer"

# Our pgp: the paste into the user id question of -kg, then Ctrl+C.
start "'$pgp' -kg"
wait_for "Enter a user ID for your public key:"
tm load-buffer -b p "$work/paste"
tm paste-buffer -p -b p -t t
settled "$(pid_of "$pgp -kg")"
tm send-keys -t t C-c
report "pgp, ${mb} MB pasted into a question"
