#!/bin/sh
# POST /print end to end: TSPL jobs of 1 KB, 1 MB and 16 MB sent over HTTP/2 to a sink printer on
# 127.0.0.1:9100 (translated to ZPL on the way): MB/s per size and the agent's peak RSS after
# each; then requests per second of small jobs over HTTP/2 (h2load).
#
#   bench/print.sh [path/to/vantelorix-agent]     (default build/vantelorix-agent)
#
# Environment: REQUESTS small jobs for h2load (2000), CONNS (4), STREAMS per connection (8).
# The agent scans the local networks, so everything runs inside a private network namespace.
set -eu

# Re-run inside a private network namespace with only loopback up.
[ -n "${VX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/netns-run.sh" "$0" "$@"

BIN=${1:-build/vantelorix-agent}
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
HERE=$(dirname "$0")
REQUESTS=${REQUESTS:-2000}
CONNS=${CONNS:-4}
STREAMS=${STREAMS:-8}

TMP=$(mktemp -d)
PID=
SINK=
cleanup() {
  for p in $PID $SINK; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

python3 "$HERE/sink_printer.py" 9100 >"$TMP/sink.log" &
SINK=$!
XDG_CONFIG_HOME=$TMP "$BIN" >"$TMP/agent.out" 2>"$TMP/agent.err" &
PID=$!
CERT=$TMP/VantelorixAgent/cert.pem
i=0
until curl -s --cacert "$CERT" https://localhost:9111/health >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 500 ] || { echo "agent did not start" >&2; exit 1; }
  sleep 0.02
done
CODE=$(curl -s --cacert "$CERT" https://localhost:9111/health | sed 's/.*"pairingCode":"\([0-9]*\)".*/\1/')
TOKEN=$(curl -s --cacert "$CERT" -d "{\"code\":\"$CODE\"}" https://localhost:9111/pair |
  sed 's/.*"token":"\([^"]*\)".*/\1/')
AUTH="Authorization: Bearer $TOKEN"

# A TSPL job of about $1 bytes: labels of a few text and Data Matrix lines, as a JSON body.
make_job() {
  python3 - "$1" "$2" <<'PY'
import json, sys
size, out = int(sys.argv[1]), sys.argv[2]
label = ('SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nDENSITY 8\nSPEED 4\nCLS\n'
         'TEXT 50,40,"3",0,1,1,"Article 0012345 - blue"\nTEXT 50,90,"3",0,1,1,"Batch 77/2026"\n'
         'DMATRIX 200,40,60,60,"0104012345678901"\nPRINT 1,1\n')
data = (label * (size // len(label) + 1))[:size]
open(out, 'w').write(json.dumps({"printerId": "net-127.0.0.1", "data": data}))
PY
}

rss() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$PID/status"; }

echo "size      seconds   MB/s     peak RSS (KiB)"
for size in 1024 1048576 16777216; do
  make_job "$size" "$TMP/job.json"
  t=$(curl -s --http2 --cacert "$CERT" -H "$AUTH" --data-binary "@$TMP/job.json" \
    -o "$TMP/reply" -w '%{time_total}' https://localhost:9111/print)
  grep -q '"success":true' "$TMP/reply" || { cat "$TMP/reply"; exit 1; }
  printf '%-9s %-9s %-8s %s\n' "$size" "$t" \
    "$(awk -v s="$size" -v t="$t" 'BEGIN { printf "%.1f", s / 1048576 / t }')" "$(rss)"
done

make_job 300 "$TMP/small.json"
echo
echo "small jobs over HTTP/2: $REQUESTS requests, $CONNS connections x $STREAMS streams"
h2load -n "$REQUESTS" -c "$CONNS" -m "$STREAMS" -H "$AUTH" -d "$TMP/small.json" \
  https://127.0.0.1:9111/print | grep -E 'finished in|requests:|status codes:'
sleep 2
echo "jobs the sink received: $(wc -l <"$TMP/sink.log")"
