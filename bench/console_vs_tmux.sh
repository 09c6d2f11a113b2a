#!/usr/bin/env bash
# A command pouring out lines: `seq 1 COUNT` on the run screen against the same command in a
# private tmux pane of 80 x 25, measured alternately. The run screen is measured twice: over the
# headless device (bench/run_screen: the command in a pseudo-terminal, through the console), and
# as a user sees it, the terminal display of cipherdesk itself in a tmux pane of 80 x 25,
# running the command from a form (the command processor named by COMSPEC runs seq). Prints
# every run, the medians and their ratios to tmux. Asserts nothing.
#   bench/console_vs_tmux.sh [BUILD DIR] [RUNS] [COUNT]
set -euo pipefail
build=$(realpath "${1:-build}")
bin=$build/bench/run_screen
desk=$build/bin/cipherdesk
runs=${2:-7}
count=${3:-400000}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
for b in "$bin" "$desk"; do [ -x "$b" ] || { echo "$b: not built" >&2; exit 1; }; done
work=$(mktemp -d)
sock="cdconsole-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# Milliseconds from the start of seq to its end in a fresh pane (seq can only run as fast as
# tmux takes its output in).
tmux_ms() {
  rm -f "$work/ms"
  tm new-session -d -x 80 -y 25 -s t \
    "sleep 0.2; s=\$(date +%s%N); seq 1 $count; e=\$(date +%s%N);
     echo \$(( (e - s) / 1000 )) > '$work/ms'; tmux -L $sock wait-for -S done; sleep 10"
  timeout 60 tmux -L "$sock" -f /dev/null wait-for done ||
    { echo "tmux run did not finish within 60 s" >&2; exit 1; }
  tm capture-pane -p -t t | grep -qx "$count" || { echo "tmux pane does not show $count" >&2; exit 1; }
  tm kill-server
  awk '{ printf "%.1f", $1 / 1000 }' "$work/ms"
}

ours_ms() {
  local out
  out=$(timeout 60 "$bin" seq 1 "$count") || { echo "run_screen failed" >&2; exit 1; }
  [[ "$out" == *"last row: $count" ]] || { echo "run screen does not show $count: $out" >&2; exit 1; }
  echo "${out%% ms*}"
}

# The same, from the start of seq to its end, with cipherdesk's terminal display in the pane:
# Decryption menu, Decrypt form, three answers, and the command processor runs seq instead of
# the tool.
desk_ms() {
  rm -f "$work/ms"
  cat > "$work/processor" <<EOS
#!/bin/sh
s=\$(date +%s%N); seq 1 $count; e=\$(date +%s%N)
echo \$(( (e - s) / 1000 )) > '$work/ms'
EOS
  chmod +x "$work/processor"
  tm new-session -d -x 80 -y 25 -s t \
    "env -u DISPLAY -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=terminal TERM=xterm-256color COMSPEC='$work/processor' '$desk' -M"
  pane_wait "Menu shell: cipherdesk"
  tm send-keys -t t d
  pane_wait "Detach signature certificate"
  tm send-keys -t t 1
  pane_wait "Name of file to decrypt ?"
  tm send-keys -t t x Enter
  pane_wait "screen only (Enter = no) ?"
  tm send-keys -t t Enter
  pane_wait "Output file name (Enter = default) ?"
  tm send-keys -t t Enter
  pane_wait "<Press any key to continue>"
  [ -s "$work/ms" ] || { echo "the command processor did not finish" >&2; exit 1; }
  tm capture-pane -p -t t | grep -qx "$count *" || { echo "terminal display does not show $count" >&2; exit 1; }
  tm kill-server
  awk '{ printf "%.1f", $1 / 1000 }' "$work/ms"
}

# Waits (at most 60 s) until the pane shows $1.
pane_wait() {
  for _ in $(seq 600); do
    tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "# seq 1 $count, 80 x 25, $runs runs each, alternately (ms)"
: > "$work/tmux"
: > "$work/ours"
: > "$work/desk"
for run in $(seq "$runs"); do
  t=$(tmux_ms)
  o=$(ours_ms)
  d=$(desk_ms)
  echo "run $run: tmux $t, run screen (headless) $o, run screen (terminal display in tmux) $d"
  echo "$t" >> "$work/tmux"
  echo "$o" >> "$work/ours"
  echo "$d" >> "$work/desk"
done
t=$(median < "$work/tmux")
o=$(median < "$work/ours")
d=$(median < "$work/desk")
awk -v t="$t" -v o="$o" -v d="$d" 'BEGIN {
  printf "median: tmux %.1f ms; run screen headless %.1f ms (ratio %.2f),", t, o, o / t
  printf " terminal display in tmux %.1f ms (ratio %.2f)\n", d, d / t }'
