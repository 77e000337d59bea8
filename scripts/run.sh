#!/usr/bin/env bash
# Builds the agent and starts it in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/vantelorix-agent
