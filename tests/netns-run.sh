#!/bin/sh
# Runs a command inside a private network namespace in which only the loopback interface exists
# (and is up). The agent scans every local network, so no test may run in the host's own
# namespace: without a way to get a private one, the test is skipped (exit 77).
if [ -z "$VX_NETNS" ]; then
  export VX_NETNS=1
  if unshare -n true 2>/dev/null; then exec unshare -n -- "$0" "$@"; fi
  if unshare -rn true 2>/dev/null; then exec unshare -rn -- "$0" "$@"; fi
  echo "SKIP: cannot create a private network namespace (needs root or user namespaces)" >&2
  exit 77
fi
ip link set lo up || exit 1
exec "$@"
