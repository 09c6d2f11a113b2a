#!/usr/bin/env bash
# Time from the paste of an armored message into the Decryption form's file name to its
# plaintext: on the screen ("screen only") and in the current folder (the name the message
# carries), in a private tmux server (80 x 25) with a GnuPG key without a pass phrase. The clock
# starts as tmux is told to paste and stops when the pane shows the text's last line, or the
# file holds it; the pane is looked at every 10 ms. Prints figures; asserts nothing.
#   bench/paste_to_plaintext.sh [PATH/TO/cipherdesk] [RUNS]
set -euo pipefail
bin=$(realpath "${1:-build/bin/cipherdesk}")
runs=${2:-5}
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
work=$(mktemp -d)
sock="cdp2p-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/gnupg" "$work/tmp"
export GNUPGHOME="$work/gnupg"
gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'Bench <bench@example.org>' \
  future-default default never 2>/dev/null
printf 'Meet me at noon.\nThe last line of the letter.\n' > "$work/letter.txt"
gpg --batch -a -e -r Bench --set-filename letter.txt -o "$work/message.asc" "$work/letter.txt" \
  2>/dev/null
rm "$work/letter.txt"

wait_for() {  # waits (at most 30 s) until the pane shows $1
  for _ in $(seq 3000); do
    tm capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.01
  done
  echo "timed out waiting for: $1" >&2
  tm capture-pane -p -t t >&2
  return 1
}
now_ms() { date +%s%3N; }

tm new-session -d -x 80 -y 25 -s t \
  "cd '$work'; exec env -u DISPLAY -u WAYLAND_DISPLAY CIPHERDESK_DISPLAY=terminal TERM=xterm-256color TMPDIR='$work/tmp' '$bin' -M"
wait_for "Menu shell: cipherdesk"
tm send-keys -t t d
wait_for "Detach signature certificate"
tm load-buffer -b m "$work/message.asc"

measure() {  # measure screen|file: one paste and its plaintext, in ms
  tm send-keys -t t 1
  wait_for " Name of file to decrypt ?"
  local t0 t1
  t0=$(now_ms)
  tm paste-buffer -p -b m -t t
  if [ "$1" = screen ]; then
    tm send-keys -t t y Enter
    wait_for "The last line of the letter."
  else
    rm -f "$work/letter.txt"
    tm send-keys -t t Enter Enter
    for _ in $(seq 3000); do
      grep -qF "The last line of the letter." "$work/letter.txt" 2>/dev/null && break
      sleep 0.01
    done
  fi
  t1=$(now_ms)
  wait_for "<Press any key to continue>"
  tm send-keys -t t Space
  wait_for "Detach signature certificate"
  echo $((t1 - t0))
}

for mode in screen file; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(measure "$mode")"); done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  printf 'paste to plaintext (%-6s) over %d runs, ms: %s\n' "$mode" "$runs" "$sorted"
done
[ -z "$(ls -A "$work/tmp")" ] && echo "the paste folder is gone after every run" ||
  echo "left in the temporary folder: $(ls -A "$work/tmp")"
tm send-keys -t t x
