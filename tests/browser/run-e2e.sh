#!/bin/sh
# Runs the browser end-to-end test: installs playwright-core here when it is missing (outside the
# private network namespace, where the package registry is reachable), then runs the test inside
# a private namespace. Exit 77 (skipped) when node, Chromium or certutil is missing.
#
# Environment: VX_AGENT (the agent executable), VX_NETNS_RUN (tests/netns-run.sh),
# VX_CHROMIUM (default /usr/bin/chromium).
set -u
cd "$(dirname "$0")" || exit 1
chromium="${VX_CHROMIUM:-/usr/bin/chromium}"
for tool in node npm certutil; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/deps.sh --browser)"; exit 77; }
done
[ -x "$chromium" ] || { echo "SKIP: $chromium is not installed (scripts/deps.sh --browser)"; exit 77; }
[ -n "${VX_AGENT:-}" ] && [ -x "$VX_AGENT" ] || { echo "VX_AGENT does not name the agent executable" >&2; exit 1; }

# Two test runs at once must not both install: the lock is this folder.
if [ ! -f node_modules/playwright-core/package.json ]; then
  flock . sh -c '[ -f node_modules/playwright-core/package.json ] ||
    npm ci --no-audit --no-fund --loglevel=error' || { echo "npm ci failed" >&2; exit 1; }
fi

exec "${VX_NETNS_RUN:-../netns-run.sh}" node --test e2e.test.mjs
