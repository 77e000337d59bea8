#!/bin/sh
# Discovery benchmark: scan wall time, peak threads and peak open descriptors for 1, 4 and 16
# interface addresses whose networks have nobody answering, 19 devices that accept and never
# answer, and 50 simultaneous DiscoverAll calls on a stale cache with printers present.
#
#   cmake --preset bench && cmake --build --preset bench --target scan_bench
#   bench/scan.sh [path/to/scan_bench]
#
# Discovery probes every local network, so everything runs inside a private network namespace
# (root, or user namespaces for `unshare -rn`); the benchmark makes its own veth pair there.
set -eu
BIN=${1:-build-bench/scan_bench}
[ -x "$BIN" ] || { echo "no benchmark binary at $BIN" >&2; exit 1; }

# Re-run inside a private network namespace with only loopback up.
[ -n "${VX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/netns-run.sh" "$0" "$@"

for n in 1 4 16; do
  for i in 1 2 3; do "$BIN" --addresses "$n"; done
done
for n in 1 16; do
  "$BIN" --addresses "$n" --silent
done
for n in 1 4 16; do
  "$BIN" --addresses "$n" --calls 50 --printers
done
