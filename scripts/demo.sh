#!/usr/bin/env bash
# The main job, headless: installs what is missing, builds the stub and the packer, packs the
# example payload of examples/ into a package, runs it under Wine in Xvfb with the dialog robot
# answering OK and Yes, and prints what happened: the boxes shown, the files extracted, the
# values registered, the program started. Screenshots: build/demo/progress.png, question.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

python3 tests/e2e/demo.py --pack build/bin/brodal-pack --stub build/win32/bin/brodal.exe \
  --robot build/win32/tests/e2e/robot.exe --recorder build/win32/tests/e2e/setup_recorder.exe \
  --out build/demo
