#!/usr/bin/env bash
# The tool's main job on a small generated sample: pack a folder, restore it,
# compare. Until the command-line tool exists this says what is built.
set -euo pipefail
build=${1:-build}
if [ ! -x "$build/src/inkwashed" ]; then
  echo "The inkwashed command-line tool is not built yet."
  echo "Built so far: the core services, the MD5 engine, the raw-format readers with"
  echo "the reversibility data, the pixel transforms and the FFV1 decoder, as libraries"
  echo "with their tests (make test)."
  exit 0
fi
