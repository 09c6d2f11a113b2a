#!/usr/bin/env bash
# Wake-ups of the program over 5 s (voluntary + involuntary context switches from
# /proc/PID/status), at an idle main menu and while a command waits for input, on the terminal
# display (a private tmux server) and the window display (a private Xvfb). Prints figures;
# asserts nothing.
#   bench/wakeups.sh [PATH/TO/cipherdesk] [RUNS]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
runs=${2:-3}
work=$(mktemp -d)
sock="cdwake-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
xvfb_pid=
cleanup() {
  tm kill-server 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A command that waits for a line of input, run by every form through COMSPEC.
cat > "$work/waiter" <<'SH'
#!/bin/sh
echo waiting
read line
SH
chmod +x "$work/waiter"
# The same with a blinking word on the screen, which the window blinks (a wake-up each half).
cat > "$work/blinker" <<'SH'
#!/bin/sh
printf 'waiting \033[5mblinking\033[0m\n'
read line
SH
chmod +x "$work/blinker"

switches() {  # the context switches of all threads of process $1
  local total=0 n
  for t in /proc/"$1"/task/*/status; do
    n=$(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' "$t")
    total=$((total + n))
  done
  echo "$total"
}
measure() {  # measure LABEL PID
  local a b
  a=$(switches "$2")
  sleep 5
  b=$(switches "$2")
  local kids
  kids=$(cat /proc/"$2"/task/*/children 2>/dev/null | wc -w)
  echo "$1: $((b - a)) wake-ups in 5 s ($kids child processes)"
}
wait_pane() {  # waits (at most 20 s) until the pane shows $1
  for _ in $(seq 200); do
    tm capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for the pane to show: $1" >&2
  return 1
}

echo "# terminal display (tmux, 80 x 25)"
for run in $(seq "$runs"); do
  for mode in mouse keyboard; do
    tm kill-server 2>/dev/null || true
    rm -f "$work/pid"
    flag=; [ $mode = keyboard ] && flag=-M
    tm new-session -d -x 80 -y 25 -s t \
      "echo \$\$ > '$work/pid'; exec env -u DISPLAY -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=terminal TERM=xterm-256color COMSPEC='$work/waiter' '$bin' $flag"
    wait_pane "Menu shell: cipherdesk"
    sleep 0.5
    pid=$(cat "$work/pid")
    measure "run $run, idle menu, $mode mode" "$pid"
    if [ $mode = keyboard ]; then
      tm send-keys -t t d
      wait_pane "Detach signature certificate"
      tm send-keys -t t 1
      wait_pane "Name of file to decrypt ?"
      tm send-keys -t t -l x
      tm send-keys -t t Enter
      wait_pane "screen only (Enter = no) ?"
      tm send-keys -t t Enter
      wait_pane "Output file name (Enter = default) ?"
      tm send-keys -t t Enter
      wait_pane "waiting"
      sleep 0.5
      measure "run $run, command waiting for input" "$pid"
    fi
  done
done

command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "no Xvfb or xdotool: window display skipped"; exit 0; }
echo "# window display (Xvfb)"
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
for run in $(seq "$runs"); do
  for mode in mouse keyboard blinking; do
    flag=; [ $mode != mouse ] && flag=-M
    waiter=waiter; [ $mode = blinking ] && waiter=blinker
    env -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=window COMSPEC="$work/$waiter" "$bin" $flag &
    pid=$!
    sleep 7  # the title's pause and the mouse search
    [ $mode = blinking ] || measure "run $run, idle menu, $mode mode" "$pid"
    if [ $mode != mouse ]; then
      win=$(xdotool search --pid "$pid" | head -1)
      xdotool windowfocus --sync "$win" 2>/dev/null || true
      for k in d 1 x Return Return Return; do xdotool key --window "$win" "$k"; sleep 0.3; done
      sleep 1
      measure "run $run, command waiting for input$([ $mode = blinking ] && echo ', blinking text shown')" "$pid"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
done
