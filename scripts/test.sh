#!/usr/bin/env bash
# Builds everything and runs the whole test suite. With --sanitize the suite is built and run
# under AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
[[ "${1:-}" == "--sanitize" ]] && preset=asan
scripts/deps.sh --browser
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
