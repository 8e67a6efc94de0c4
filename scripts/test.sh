#!/usr/bin/env bash
# Sets up what the build needs, builds both presets (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

status=0
for preset in default sanitize; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  echo "=== ${preset}: tests"
  if ! ctest --preset "${preset}" -j2; then
    status=1
  fi
done
exit "${status}"
