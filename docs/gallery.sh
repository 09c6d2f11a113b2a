#!/usr/bin/env bash
# Draws every menu, one form of each and a command's output with the headless display, so the
# README's pictures are always those of the current program.
#   docs/gallery.sh [CIPHERDESK_BINARY] [OUTPUT_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/bin/cipherdesk}")
out=$(mkdir -p "${2:-$here/gallery}" && cd "${2:-$here/gallery}" && pwd)
work=$(mktemp -d)
home="$work/home"
cleanup() {
  gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
printf 'Meet me at noon.\n' >"$work/letter.txt"

# A throwaway key home, so the command's output shows a real key and no one's own.
mkdir -m 700 "$home"
printf 'auto-key-locate local\nno-auto-key-retrieve\n' >"$home/gpg.conf"
GNUPGHOME="$home" gpg --batch --pinentry-mode loopback --passphrase '' \
  --quick-gen-key 'Alice Example <alice@example.org>' future-default default never >/dev/null 2>&1

run() {  # run NAME ARGS... < script: one headless run; fails loudly on any status but 0
  local name=$1
  shift
  cat >"$work/$name.script"
  local status=0
  (cd "$work" && CIPHERDESK_DISPLAY=headless CIPHERDESK_SCRIPT="$work/$name.script" \
     GNUPGHOME="$home" "$binary" "$@") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "gallery: run '$name' ended with status $status" >&2
    exit 1
  fi
}

# Mouse mode: the main menu with the pointer.
run main <<EOS
mouse 0 0 0
mouse 0 0 0
mouse 300 215 0
shot $out/main-menu.png
click 300 240
EOS

# Keyboard mode: every submenu with its hotkeys, and one form of each.
run menus -M <<EOS
shot $out/title.png
mouse 0 0 0
key e
shot $out/encryption-menu.png
key 1
line letter.txt
line Alice
line
line
shot $out/encrypt-form.png
line y
key Space
key m
key d
shot $out/decryption-menu.png
key 1
line letter.txt.pgp
line
shot $out/decrypt-form.png
line letter.out
key Space
key m
key k
shot $out/key-management-menu.png
key k
shot $out/keyring-menu.png
key 4
line Alice
shot $out/copy-key-form.png
line alice.asc
line
line
key Space
key k
key v
shot $out/viewing-keys-menu.png
key 1
line
shot $out/view-keyring-form.png
line
line
shot $out/command-output.png
key Space
key k
key s
shot $out/key-verification-menu.png
key 2
shot $out/fingerprint-form.png
line Alice
key Space
key x
EOS
# Every picture must have been written, as a PNG.
for name in title main-menu encryption-menu encrypt-form decryption-menu decrypt-form \
            key-management-menu keyring-menu copy-key-form viewing-keys-menu view-keyring-form \
            command-output key-verification-menu fingerprint-form; do
  if [ "$(head -c 4 "$out/$name.png" 2>/dev/null | od -An -c | tr -d ' ')" != '211PNG' ]; then
    echo "gallery: $name.png was not written" >&2
    exit 1
  fi
done
echo "gallery: pictures written to $out"
