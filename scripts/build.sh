#!/usr/bin/env bash
# Builds everything: native debug (sanitizers, tests), native release (brodal-pack, benchmarks),
# the libFuzzer targets, and the win32 cross build (the stub and the Windows test programs).
# Afterwards build/bin holds brodal-pack and the Windows programs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
for preset in debug release win32 fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
done

mkdir -p build/bin
cp build/release/bin/brodal-pack build/bin/
cp build/win32/bin/*.exe build/bin/ 2>/dev/null || true
