#!/usr/bin/env bash
# The dependency direction: engine/ and archive/ see only platform/ (and each other's shared
# declarations); format/ (the package format the stub and the packer share) sees nothing of the
# project; launcher/ sees engine/, archive/, platform/, format/; tools/ never sees launcher/.
# engine/ and archive/ reach the system only through platform/platform.h: never <windows.h>
# itself, and never the POSIX layer's headers (its test hooks among them), so the same sources
# build for both. No two modules (a header and its source) include each other: a circle has no
# lower room for either half to stand on.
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

# Each line "module included-module", e.g. "launcher/stages launcher/system"; then every pair
# found both ways.
edges=$(grep -HoE '^#include "[a-z_/]+\.h"' engine/* archive/* format/* launcher/* platform/*.h \
          platform/*/* tools/* 2>/dev/null |
        sed -E 's|^([^:]+)\.[a-z]+:#include "([^"]+)\.h"$|\1 \2|' | awk '$1 != $2' | sort -u)
circles=$(echo "$edges" | awk '{ seen[$1 " " $2] = 1 }
  END { for (edge in seen) { split(edge, m, " "); if ((m[2] " " m[1]) in seen && m[1] < m[2]) print m[1] " <-> " m[2] } }')
if [ -n "$circles" ]; then
  echo "layer check failed: these modules include each other:"
  echo "$circles"
  exit 1
fi
echo "layer check: ok"
