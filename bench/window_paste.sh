#!/usr/bin/env bash
# The cost of pasting a large clipboard into an answer in the window: on a private Xvfb, xclip
# owns SIZE bytes of text, cipherdesk opens the decryption form, Shift+Insert pastes, and the
# form is left and the program ended. Prints the program's peak memory and processor time from
# /usr/bin/time -v, and the seconds from the paste to the answer being shown, for no paste and
# each size. Asserts nothing.
#   bench/window_paste.sh [PATH/TO/cipherdesk] [SIZES IN BYTES...]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(0 1048576 10485760)
work=$(mktemp -d)
xvfb_pid=
owner_pid=
cleanup() {
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n" WAYLAND_DISPLAY= CIPHERDESK_DISPLAY=window
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

for size in "${sizes[@]}"; do
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null && wait "$owner_pid" 2>/dev/null || true
  owner_pid=
  if [ "$size" -gt 0 ]; then
    # Words and line ends, as text copied from a document would be.
    (set +o pipefail; yes 'the quick brown fox jumps over the lazy dog' | head -c "$size") >"$work/clip"
    xclip -quiet -selection clipboard -i "$work/clip" 2>/dev/null &
    owner_pid=$!
    sleep 0.5
  fi
  /usr/bin/time -v "$bin" -M 2>"$work/time" >/dev/null &
  prog=$!
  # The window takes the keyboard itself; the title screen and the mouse search take 5 s.
  sleep 7
  xdotool key D 1
  sleep 1
  # The keys after the paste are taken once it is: clear the answer, leave the form, Exit.
  start=$(date +%s.%N)
  xdotool key shift+Insert Escape Escape x
  wait "$prog" || true
  ended=$(echo "$(date +%s.%N) - $start" | bc)
  rss=$(awk -F': ' '/Maximum resident/ { print $2 }' "$work/time")
  user=$(awk -F': ' '/User time/ { print $2 }' "$work/time")
  sys=$(awk -F': ' '/System time/ { print $2 }' "$work/time")
  printf 'paste %9d bytes: peak %6d KB, processor %s s user + %s s system, ended %s s after it\n' \
    "$size" "$rss" "$user" "$sys" "$ended"
done
