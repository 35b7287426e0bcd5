#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, builds everything, then runs the
# native tests (sanitizers on, fuzz seeds replayed), the Windows tests under Wine, and the
# end-to-end package runs. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
bash scripts/check-layers.sh

failed=0
ctest --test-dir build/debug --output-on-failure -j "$(nproc)" || failed=1

eval "$(bash scripts/wine-session.sh start)"
trap 'bash scripts/wine-session.sh stop' EXIT
ctest --test-dir build/win32 --output-on-failure || failed=1

exit $failed
