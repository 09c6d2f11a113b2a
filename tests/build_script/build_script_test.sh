#!/usr/bin/env bash
# build_script_test.sh BUILD_SH
# "./build.sh run" started from another folder builds beside the script but runs the program in
# the folder it was started from, with the arguments given. build.sh is copied into a scratch
# tree whose cmake and dpkg-query are stand-ins, and whose "program" writes down where it ran.
set -euo pipefail
script=$1
work=$(mktemp -d /tmp/cd-build-sh-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "build script test: $*" >&2
  exit 1
}

tree="$work/source tree"
stubs="$work/stubs"
mkdir -p "$tree/build/bin" "$stubs" "$work/elsewhere/sub"
cp "$script" "$tree/build.sh"
# cmake notes the folder it was run in; dpkg-query says every package is there.
cat >"$stubs/cmake" <<'STUB'
#!/bin/sh
pwd >>"$CMAKE_RAN_IN"
STUB
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat >"$tree/build/bin/cipherdesk" <<'STUB'
#!/bin/sh
pwd >"$RAN_IN"
for a in "$@"; do printf '[%s]\n' "$a"; done >"$RAN_WITH"
STUB
chmod +x "$stubs/cmake" "$stubs/dpkg-query" "$tree/build/bin/cipherdesk"

export CMAKE_RAN_IN="$work/cmake-ran-in" RAN_IN="$work/ran-in" RAN_WITH="$work/ran-with"
export PATH="$stubs:$PATH"

# Started by a relative path from a folder of the user's, with arguments that need quoting.
cd "$work/elsewhere/sub"
bash "../../source tree/build.sh" run -M "two words" >/dev/null ||
  fail "build.sh run failed"
[ "$(cat "$RAN_IN")" = "$work/elsewhere/sub" ] ||
  fail "the program ran in '$(cat "$RAN_IN")', not in the folder it was started from"
[ "$(cat "$RAN_WITH")" = "$(printf '[-M]\n[two words]')" ] ||
  fail "the program got other arguments: $(cat "$RAN_WITH")"
# The build stays beside the script.
[ -s "$CMAKE_RAN_IN" ] || fail "cmake was not run"
while read -r dir; do
  [ "$dir" = "$tree" ] || fail "cmake ran in '$dir', not beside build.sh"
done <"$CMAKE_RAN_IN"

# Started from the source tree itself, it runs there, as before.
: >"$CMAKE_RAN_IN"
cd "$tree"
bash ./build.sh run >/dev/null || fail "build.sh run failed in the source tree"
[ "$(cat "$RAN_IN")" = "$tree" ] || fail "from the source tree it ran in '$(cat "$RAN_IN")'"
echo "build script test: passed"
