#!/usr/bin/env bash
# Figures for the terminal display, measured in a private tmux server (80 x 25,
# TERM=xterm-256color): idle CPU at the main menu over 10 seconds, and the bytes the program
# writes for main-menu drawings. Prints figures; asserts nothing.
#   bench/terminal_tmux.sh [PATH/TO/cipherdesk] [RUNS]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
runs=${2:-3}
# The stand-in tool of the tests, for a command that waits.
fakebin=$(realpath "$(dirname "$bin")/../tests/fakebin" 2>/dev/null || true)
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
work=$(mktemp -d)
sock="cdbench-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Waits (at most 20 s) until the pane shows $1.
wait_for() {
  for _ in $(seq 200); do
    tm capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  return 1
}
# Waits until the recording has not grown for half a second; prints its size.
settled_size() {
  local before=-1 now
  for _ in $(seq 100); do
    now=$(stat -c %s "$work/raw")
    [ "$now" = "$before" ] && { echo "$now"; return; }
    before=$now
    sleep 0.5
  done
  echo "$now"
}
# CPU time of a process in nanoseconds (the scheduler's own count, finer than clock ticks).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# Starts the program in a fresh pane with its output recorded from the first byte.
start() {  # start ENV... -- ARGS...
  local envs=() args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  args=("$@")
  tm kill-server 2>/dev/null || true
  rm -f "$work/raw" "$work/go" "$work/pid"
  : > "$work/raw"
  tm new-session -d -x 80 -y 25 -s t \
    "i=0; while [ ! -e '$work/go' ] && [ \$i -lt 200 ]; do sleep 0.05; i=\$((i+1)); done; echo \$\$ > '$work/pid'; exec env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM CIPHERDESK_DISPLAY=terminal TERM=xterm-256color PATH='$fakebin:$PATH' ${envs[*]} '$bin' ${args[*]}"
  tm set-option -g remain-on-exit on
  tm pipe-pane -t t -o "cat >> '$work/raw'"
  touch "$work/go"
}

echo "# idle CPU at the main menu, 10 s, % of one core"
for mode in mouse keyboard; do
  for run in $(seq "$runs"); do
    if [ $mode = mouse ]; then start --; else start -- -M; fi
    wait_for "Menu shell: cipherdesk"
    sleep 1
    pid=$(cat "$work/pid")
    t0=$(cpu_ns "$pid")
    sleep 10
    t1=$(cpu_ns "$pid")
    awk -v d=$((t1 - t0)) -v m=$mode -v r="$run" \
      'BEGIN { printf "%s mode, run %d: %.3f %% (%.1f ms of CPU)\n", m, r, 100 * d / 1e10, d / 1e6 }'
  done
done

if [ -x "$fakebin/pgp" ]; then
  echo "# idle CPU while a command waits (the stand-in tool's -wait), 10 s, % of one core"
  for run in $(seq "$runs"); do
    start -- -M
    wait_for "Menu shell: cipherdesk"
    tm send-keys -t t d
    wait_for "Detach signature certificate"
    tm send-keys -t t 1
    wait_for "Name of file to decrypt ?"
    tm send-keys -t t -l -- -wait
    tm send-keys -t t Enter
    wait_for "screen only (Enter = no) ?"
    tm send-keys -t t Enter
    wait_for "Output file name (Enter = default) ?"
    tm send-keys -t t Enter
    wait_for "waiting"
    sleep 1
    pid=$(cat "$work/pid")
    t0=$(cpu_ns "$pid")
    sleep 10
    t1=$(cpu_ns "$pid")
    awk -v d=$((t1 - t0)) -v r="$run" \
      'BEGIN { printf "command running, run %d: %.3f %% (%.1f ms of CPU)\n", r, 100 * d / 1e10, d / 1e6 }'
  done
fi

echo "# bytes written for main-menu drawings (mouse mode)"
for colours in 256 truecolor; do
  for run in $(seq "$runs"); do
    if [ $colours = truecolor ]; then start COLORTERM=truecolor --; else start --; fi
    wait_for "Searching for rodent"
    before=$(settled_size)
    wait_for "Menu shell: cipherdesk"
    menu=$(settled_size)
    # Nothing changes while the menu polls.
    sleep 2
    idle=$(settled_size)
    # A resize makes the terminal clear and the whole menu be sent from scratch.
    tm resize-window -t t -x 81 -y 25
    sleep 0.3
    full=$(settled_size)
    # Into the Decryption menu and back: the menu drawn again over the submenu.
    tm send-keys -t t -H 1b 5b 3c 30 3b 33 37 3b 31 30 4d 1b 5b 3c 30 3b 33 37 3b 31 30 6d
    wait_for "Detach signature certificate"
    sub=$(settled_size)
    tm send-keys -t t -H 1b 5b 3c 30 3b 31 30 3b 33 4d 1b 5b 3c 30 3b 31 30 3b 33 6d
    wait_for "Menu shell: cipherdesk"
    back=$(settled_size)
    echo "$colours colours, run $run: menu after the mouse search $((menu - before)) B," \
      "idle 2 s $((idle - menu)) B, from scratch $((full - idle)) B," \
      "submenu $((sub - full)) B, back to the menu $((back - sub)) B"
  done
done
