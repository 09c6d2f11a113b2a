#!/usr/bin/env bash
# package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/cd-pkg-XXXXXX)
home="$work/home"
cleanup() {
  gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
deb="$work/out/cipherdesk_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") (got: $(ls "$work/out"))"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libsdl2 libncursesw6 libvterm0 libpng16 gnupg gnupg-utils; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
# PGP 2 material needs GnuPG 1.4, which is recommended rather than required.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw gnupg1 <<<"$recommends" || fail "Recommends lacks gnupg1: $recommends"

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/cipherdesk usr/libexec/cipherdesk/pgp usr/share/man/man1/cipherdesk.1.gz \
         usr/share/applications/cipherdesk.desktop usr/share/doc/cipherdesk/copyright \
         usr/share/doc/cipherdesk/changelog.gz; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
[ ! -e "$root/usr/bin/pgp" ] || fail "pgp must not be on the user's PATH"
# The window display's module, which alone brings in SDL.
module=$(find "$root/usr/lib" -path '*/cipherdesk/cipherdesk-window.so' -print -quit)
[ -n "$module" ] || fail "the package lacks the window module under /usr/lib"
# Outputs are read whole before grep looks: grep -q stops at the first match, and under pipefail
# the writer's broken pipe would then fail the check at random.
program_libs=$(ldd "$root/usr/bin/cipherdesk")
module_libs=$(ldd "$module")
! grep -q libSDL2 <<<"$program_libs" || fail "the program itself links SDL"
grep -q libSDL2 <<<"$module_libs" || fail "the window module does not link SDL"
# Our pgp opens zlib and libbz2 only for a run that inflates or deflates: linked in, they
# would be loaded by every run.
pgp_needed=$(readelf -d "$root/usr/libexec/cipherdesk/pgp")
! grep -qE 'NEEDED.*(libz|libbz2)' <<<"$pgp_needed" || fail "pgp links zlib or libbz2: $pgp_needed"
# The installed program finds the installed module beside it (not the build's): without an X
# server it then fails to open the window, not to find the module.
why=$(env -i PATH=/usr/bin:/bin HOME="$work" CIPHERDESK_DISPLAY=window DISPLAY=:4999 \
  SDL_VIDEODRIVER=x11 LD_DEBUG=files timeout 20 "$root/usr/bin/cipherdesk" 2>&1 </dev/null || true)
grep -q 'cannot open a window: no video' <<<"$why" ||
  fail "the window module was not loaded: $(grep -v '^ *[0-9]*:' <<<"$why")"
grep -q "file=$root/usr/bin/\.\./lib.*/cipherdesk/cipherdesk-window.so .*dynamically loaded" <<<"$why" ||
  fail "the module was not loaded from the package: $(grep 'cipherdesk-window' <<<"$why")"
manual=$(gzip -dc "$root/usr/share/man/man1/cipherdesk.1.gz")
grep -q '^\.TH' <<<"$manual" || fail "the compressed manual page is not a manual page"
changelog=$(gzip -dc "$root/usr/share/doc/cipherdesk/changelog.gz")
[[ "${changelog%%$'\n'*}" == "cipherdesk ($version)"* ]] ||
  fail "the changelog does not begin with version $version"

# Debian's own checks: no error or warning from lintian, not even a hint about the desktop entry.
command -v lintian >/dev/null || fail "lintian is not installed (./build.sh test installs it)"
command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate is not installed (./build.sh test installs desktop-file-utils)"
tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null) || fail "lintian reports: $tags"
bad=$(grep -E '^[EW]: ' <<<"$tags" || true)
[ -z "$bad" ] || fail "lintian reports: $bad"
hints=$(desktop-file-validate "$root/usr/share/applications/cipherdesk.desktop" 2>&1) ||
  fail "desktop-file-validate: $hints"
[ -z "$hints" ] || fail "desktop-file-validate: $hints"

# The installed program, through one form, with the installed pgp found beside it.
mkdir -m 700 "$home"
printf 'auto-key-locate local\nno-auto-key-retrieve\n' >"$home/gpg.conf"
GNUPGHOME="$home" timeout 60 gpg --batch --pinentry-mode loopback --passphrase '' \
  --quick-gen-key 'Package Test <package@example.org>' future-default default never >/dev/null 2>&1 ||
  fail "gpg did not make a key within 60 s (status $?)"
cat >"$work/script" <<EOS
mouse 0 0 0
mouse 0 0 0
key k
key v
key 1
line
line
line
text $work/run.txt
key Space
key x
EOS
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" GNUPGHOME="$home" \
   CIPHERDESK_DISPLAY=headless CIPHERDESK_SCRIPT="$work/script" \
   timeout 60 "$root/usr/bin/cipherdesk" -M) || status=$?
[ "$status" -ne 124 ] || fail "the installed cipherdesk did not end within 60 s"
[ "$status" -eq 0 ] || fail "the installed cipherdesk ended with status $status"
grep -q 'Package Test <package@example.org>' "$work/run.txt" ||
  fail "the installed pgp did not list the key: $(cat "$work/run.txt")"
grep -q '<Press any key to continue>' "$work/run.txt" || fail "no prompt after the command"
echo "package test: $(basename "$deb") installs and runs"
