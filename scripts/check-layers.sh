#!/usr/bin/env bash
# The dependency direction: engine/ and archive/ see only platform/ (and each other's shared
# declarations); format/ (the package format the stub and the packer share) sees nothing of the
# project; launcher/ sees engine/, archive/, platform/, format/; tools/ never sees launcher/.
# engine/ and archive/ reach the system only through platform/platform.h: never <windows.h>
# itself, and never the POSIX layer's headers (its test hooks among them), so the same sources
# build for both.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=$(grep -nE '#include "(launcher|tools|tests)/' engine/* archive/* platform/*/* platform/*.h 2>/dev/null || true)
bad+=$(grep -nE '#include "launcher/' tools/* 2>/dev/null || true)
bad+=$(grep -nE '#include "' format/* 2>/dev/null || true)
bad+=$(grep -niE '#include *(<windows\.h>|"(platform/)?posix/)' engine/* archive/* 2>/dev/null || true)
if [ -n "$bad" ]; then
  echo "layer check failed: these includes go against the dependency direction:"
  echo "$bad"
  exit 1
fi
echo "layer check: ok"
