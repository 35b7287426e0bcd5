#!/usr/bin/env bash
# Two builds of the stub from the same sources, in folders of different names and at different
# times, give the same bytes: nothing in the image depends on when or where it was built.
#   stub_reproducible_test.sh
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brodal-stub.XXXXXX")
trap 'rm -rf "$work"' EXIT

for build in first second-build; do
  cmake -S "$repo" -B "$work/$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" >"$work/$build.log" 2>&1
  cmake --build "$work/$build" --target brodal >>"$work/$build.log" 2>&1 ||
    { cat "$work/$build.log"; exit 1; }
  # A time stamp has a resolution of one second.
  sleep 1
done
if ! cmp "$work/first/bin/brodal.exe" "$work/second-build/bin/brodal.exe"; then
  echo "FAIL: two builds of the stub differ"
  exit 1
fi
echo "PASS: two builds of the stub are the same $(stat -c %s "$work/first/bin/brodal.exe") bytes"
