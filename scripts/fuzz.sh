#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in build-fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  echo "== $(basename "$target") for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 2>&1 | tail -n 3
  [[ ${PIPESTATUS[0]} -eq 0 ]]
done
