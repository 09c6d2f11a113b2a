#!/usr/bin/env bash
# Sets up, builds and runs or tests cipherdesk on Debian 12.
#   ./build.sh run [ARGS...]   install what is missing, build, start cipherdesk
#   ./build.sh test            install what is missing, build with warnings as errors and test;
#                              then build again with AddressSanitizer and UBSan and test again
#   ./build.sh fuzz [SECONDS] [--keep]
#                              install what is missing, run every fuzz target for SECONDS each;
#                              --keep adds the inputs that reached new code to fuzz/corpus/
set -euo pipefail
# Built here, beside this script; run in the folder it was started from, where the names typed
# in the forms (and the files the commands write) belong.
caller=$PWD
cd "$(dirname "$0")"

# Needed to build and run.
PACKAGES=(build-essential cmake pkg-config zlib1g-dev libbz2-dev libpng-dev libsdl2-dev libncurses-dev
          libvterm-dev nettle-dev console-setup-linux unicode-data unifont gnupg gnupg-utils gnupg1)
# Needed only for the tests and benchmarks.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool tmux x11-apps clang vttest
               clang-format
               libclang-rt-14-dev lintian desktop-file-utils pgpdump libgcrypt20-dev sq rnp
               vim-tiny less dialog xclip mc htop man-db vim)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "Please run as root: apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    shift
    install_missing "${PACKAGES[@]}"
    build build -DCIPHERDESK_BENCH=OFF -DCIPHERDESK_TESTS=OFF
    program=$PWD/build/bin/cipherdesk
    cd "$caller"
    exec "$program" "$@"
    ;;
  test)
    install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # Every source file as .clang-format lays it out: a stray layout shows here, not in review.
    find edit machine devices command frame encryption decryption keys program pgp tests bench fuzz \
      \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
    build build-test -DCIPHERDESK_WERROR=ON
    ctest --test-dir build-test --output-on-failure --timeout 300 -j "$jobs"
    # The optimiser sees more and warns of more: the release build must stay clean too.
    build build-release -DCMAKE_BUILD_TYPE=Release -DCIPHERDESK_WERROR=ON
    build build-sanitize -DCIPHERDESK_WERROR=ON -DCIPHERDESK_SANITIZE=ON -DCIPHERDESK_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-sanitize --output-on-failure --timeout 300 -j "$jobs"
    ;;
  fuzz)
    install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    shift
    fuzz/run 12 "$@"
    ;;
  *)
    echo "usage: ./build.sh run [ARGS...] | ./build.sh test | ./build.sh fuzz [SECONDS] [--keep]" >&2
    exit 2
    ;;
esac
