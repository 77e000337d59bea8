#!/bin/sh
# Soak of the agent under many simultaneous HTTPS connections: every round runs, all at once,
# thousands of HTTP/2 and HTTP/1.1 clients on GET /health, clients cut off mid-request and
# mid-handshake (load generators killed by timeout, TLS clients closed early, raw sockets that
# send half a TLS record or reset the connection), slow authorised scans (GET /printers and
# /status through a network whose hosts never answer) and large POST /print bodies. After each
# round the agent must still be running and answering; at the end it is stopped and its standard
# error is searched for sanitizer reports and aborts.
#
#   bench/soak.sh [path/to/vantelorix-agent]   (default build/vantelorix-agent; a TSan or ASan
#                                               build is fine, and slower)
#
# Under TSan, Asio's executor reference counts (an acquire fence after the last release) read as
# races: run with TSAN_OPTIONS=suppressions=FILE where FILE holds the line
#   race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor
#
# Environment: ROUNDS (5), CONNS simultaneous HTTP/2 connections per round (3000), PORT (9111),
# NOFILE caps the agent's open files (so that a burst also meets "too many open files"),
# PRINTER=1 runs a sink printer on 127.0.0.1:9100 so that print jobs are delivered (found
# printers are cached for 5 s, which makes most scans fast), KEEP=1 keeps the agent's standard
# error in ./soak-stderr.log.
# Everything runs inside a private network namespace in which only loopback and one veth pair
# exist; every load step is bounded by `timeout`.
set -eu

[ -n "${VX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/netns-run.sh" "$0" "$@"

BIN=${1:-build/vantelorix-agent}
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
ROUNDS=${ROUNDS:-5}
CONNS=${CONNS:-3000}
PORT=${PORT:-9111}
BASE=https://127.0.0.1:$PORT

TMP=$(mktemp -d)
PID=
SINK=
cleanup() {
  if [ -n "$SINK" ]; then kill "$SINK" 2>/dev/null || true; wait "$SINK" 2>/dev/null || true; fi
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  [ "${KEEP:-}" = 1 ] && [ -f "$TMP/stderr" ] && cp "$TMP/stderr" soak-stderr.log
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

# A /24 whose hosts never answer: probes of .2-.20 wait for their connect timeout, so a scan
# takes about half a second at least.
ip link add vxsoak0 type veth peer name vxsoak1
ip addr add 10.213.0.1/24 dev vxsoak0
ip link set vxsoak0 up
ip link set vxsoak1 up

PRINTER_ID=net-10.213.0.9
if [ "${PRINTER:-}" = 1 ]; then
  python3 "$(dirname "$0")/sink_printer.py" 9100 >/dev/null 2>&1 &
  SINK=$!
  PRINTER_ID=net-127.0.0.1
fi
if [ -n "${NOFILE:-}" ]; then
  XDG_CONFIG_HOME=$TMP/config prlimit --nofile="$NOFILE:$NOFILE" -- "$BIN" \
    >"$TMP/stdout" 2>"$TMP/stderr" &
else
  XDG_CONFIG_HOME=$TMP/config "$BIN" >"$TMP/stdout" 2>"$TMP/stderr" &
fi
PID=$!
i=0
until curl -sk -o /dev/null --max-time 1 "$BASE/health"; do
  i=$((i + 1))
  if [ $i -ge 100 ] || ! kill -0 "$PID" 2>/dev/null; then
    echo "agent did not start:" >&2
    cat "$TMP/stderr" >&2
    exit 1
  fi
  sleep 0.1
done
code=$(curl -sk --max-time 5 "$BASE/health" | sed -n 's/.*"pairingCode":"\([0-9]*\)".*/\1/p')
token=$(curl -sk --max-time 5 -X POST -d "{\"code\":\"$code\"}" "$BASE/pair" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "pairing failed" >&2; exit 1; }
AUTH="Authorization: Bearer $token"

# A large print job, for a printer that does not exist unless PRINTER=1: the body is read and
# decoded in full, then the scan runs and the reply is 404 (or the job is delivered).
python3 -c '
import json, sys
sys.stdout.write(json.dumps({"printerId": sys.argv[1], "data": "^XA" + "^FDx^FS" * 400000 + "^XZ"}))
' "$PRINTER_ID" >"$TMP/print.json"

# Raw clients: half a record header, a whole ClientHello cut short, and resets right after
# connecting or after the first bytes.
cat >"$TMP/raw.py" <<'EOF'
import random, socket, struct, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
hello = bytes.fromhex("16030100c8010000c40303") + bytes(32) + b"\x00" + b"\x00\x02\x13\x01\x01\x00"
socks = []
for i in range(count):
    try:
        s = socket.socket()
        s.settimeout(2)
        s.connect(("127.0.0.1", port))
        kind = i % 4
        if kind == 0:
            s.send(b"\x16\x03")
        elif kind == 1:
            s.send(hello[: random.randint(5, len(hello))])
        elif kind == 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.send(hello[:7])
        socks.append(s)
    except OSError:
        pass
time.sleep(0.2)
for s in socks:
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    except OSError:
        pass
EOF

alive() {
  kill -0 "$PID" 2>/dev/null && curl -sk -o /dev/null --max-time 20 "$BASE/health"
}

round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  t0=$(date +%s)
  # Many HTTP/2 connections; some generators are killed mid-run.
  timeout -s KILL 60 h2load -c "$CONNS" -m 10 -n $((CONNS * 10)) -t 2 "$BASE/health" \
    >"$TMP/h2-full.out" 2>&1 &
  j1=$!
  timeout -s KILL 3 h2load -c $((CONNS / 2)) -m 10 -D 10 "$BASE/health" >/dev/null 2>&1 &
  j2=$!
  timeout -s KILL 60 wrk -t 2 -c 1000 -d 4s "$BASE/health" >"$TMP/wrk.out" 2>&1 &
  j3=$!
  timeout -s KILL 2 h2load --h1 -c 1000 -D 10 "$BASE/health" >/dev/null 2>&1 &
  j4=$!
  # Slow authorised handlers, over HTTP/2 and HTTP/1.1, some cut off while the scan runs.
  timeout -s KILL 60 h2load -c 50 -m 10 -n 1000 -H "$AUTH" "$BASE/printers" >/dev/null 2>&1 &
  j5=$!
  timeout -s KILL 1 h2load -c 200 -m 20 -D 10 -H "$AUTH" "$BASE/status" >/dev/null 2>&1 &
  j6=$!
  timeout -s KILL 2 h2load --h1 -c 200 -D 10 -H "$AUTH" "$BASE/status" >/dev/null 2>&1 &
  j7=$!
  # Many streams on one HTTP/2 connection, given up while their scans run (streams reset,
  # connections closed with replies still to come).
  timeout -s KILL 30 curl -sk --http2 -Z --parallel-max 300 --max-time 0.4 -H "$AUTH" \
    -o /dev/null "$BASE/status?[1-600]" >/dev/null 2>&1 &
  j11=$!
  # Large bodies, one generator cut off mid-upload.
  timeout -s KILL 60 h2load -c 4 -m 2 -n 16 -H "$AUTH" -d "$TMP/print.json" "$BASE/print" \
    >/dev/null 2>&1 &
  j8=$!
  timeout -s KILL 1 h2load -c 8 -m 4 -D 10 -H "$AUTH" -d "$TMP/print.json" "$BASE/print" \
    >/dev/null 2>&1 &
  j9=$!
  # Handshakes cut off.
  timeout -s KILL 30 python3 "$TMP/raw.py" "$PORT" 2000 >/dev/null 2>&1 &
  j10=$!
  k=0
  while [ $k -lt 100 ]; do
    timeout -s KILL 0.05 openssl s_client -connect "127.0.0.1:$PORT" -alpn h2 </dev/null \
      >/dev/null 2>&1 || true
    k=$((k + 1))
  done
  for j in $j1 $j2 $j3 $j4 $j5 $j6 $j7 $j8 $j9 $j10 $j11; do wait "$j" || true; done
  if ! alive; then
    echo "round $round: the agent died or stopped answering" >&2
    wait "$PID" 2>/dev/null && rc=0 || rc=$?
    PID=
    echo "exit status $rc; standard error ends with:" >&2
    tail -n 40 "$TMP/stderr" >&2
    exit 1
  fi
  echo "round $round: $(($(date +%s) - t0)) s, $(grep '^requests:' "$TMP/h2-full.out" || echo 'h2load: no summary')"
done

kill "$PID"
wait "$PID" 2>/dev/null || true
PID=
if grep -E 'Sanitizer|runtime error|futex|Assertion|terminate called' "$TMP/stderr" >&2; then
  echo "the agent reported errors" >&2
  exit 1
fi
echo "$ROUNDS rounds, no failure"
