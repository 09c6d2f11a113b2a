#!/usr/bin/env bash
# A command pouring out lines: `seq 1 COUNT` on the run screen (bench/run_screen: a machine over
# the headless device, the command in a pseudo-terminal, through the console) against the same
# command in a private tmux pane of 80 x 25. The two are measured alternately; prints every
# run, the medians and their ratio. Asserts nothing.
#   bench/console_vs_tmux.sh [PATH/TO/run_screen] [RUNS] [COUNT]
set -euo pipefail
bin=$(realpath "${1:-build/bench/run_screen}")
runs=${2:-7}
count=${3:-400000}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "$bin: not built (cmake --build build --target run_screen)" >&2; exit 1; }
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

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "# seq 1 $count, 80 x 25, $runs runs each, alternately (ms)"
: > "$work/tmux"
: > "$work/ours"
for run in $(seq "$runs"); do
  t=$(tmux_ms)
  o=$(ours_ms)
  echo "run $run: tmux $t, run screen $o"
  echo "$t" >> "$work/tmux"
  echo "$o" >> "$work/ours"
done
t=$(median < "$work/tmux")
o=$(median < "$work/ours")
awk -v t="$t" -v o="$o" 'BEGIN { printf "median: tmux %.1f ms, run screen %.1f ms, ratio %.2f\n", t, o, o / t }'
