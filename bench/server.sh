#!/bin/sh
# HTTPS server benchmark: GET /health over HTTP/2 (h2load) and HTTP/1.1 (wrk, h2load --h1):
# requests per second and 99th-percentile latency, threads under load, idle memory, and the
# time from exec to the first answered GET /health (first start, which makes the key and
# certificate, and a later start).
#
#   bench/server.sh [path/to/vantelorix-agent]              the agent (default build/vantelorix-agent)
#   bench/server.sh --demo [path/to/vx_http_demo_server]    the bare server with one route
#
# Environment: DURATION seconds per load run (10), CONNS connections (16), STREAMS concurrent
# streams per HTTP/2 connection (10), LOADTHREADS load-generator threads (1), PORT (9111).
# The agent scans the local networks, so everything runs inside a private network namespace
# (root, or user namespaces for `unshare -rn`) in which only loopback exists.
set -eu

# Re-run inside a private network namespace with only loopback up.
[ -n "${VX_NETNS:-}" ] || exec "$(dirname "$0")/../tests/netns-run.sh" "$0" "$@"

MODE=agent
if [ "${1:-}" = "--demo" ]; then
  MODE=demo
  shift
  BIN=${1:-build-https/vx_http_demo_server}
else
  BIN=${1:-build/vantelorix-agent}
fi
[ -x "$BIN" ] || { echo "no executable at $BIN" >&2; exit 1; }
DURATION=${DURATION:-10}
CONNS=${CONNS:-16}
STREAMS=${STREAMS:-10}
LOADTHREADS=${LOADTHREADS:-1}
PORT=${PORT:-9111}
URL=https://127.0.0.1:$PORT/health

TMP=$(mktemp -d)
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

now_ms() { echo $(($(date +%s%N) / 1000000)); }
status_field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$PID/status"; }

# Starts the server; writes the milliseconds until GET /health is answered to $TMP/start-ms.
start() {
  if [ "$MODE" = demo ] && [ ! -f "$TMP/cert.pem" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
      -subj /CN=localhost -addext subjectAltName=DNS:localhost \
      -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null
  fi
  t0=$(now_ms)
  if [ "$MODE" = demo ]; then
    "$BIN" "127.0.0.1:$PORT" "$TMP/cert.pem" "$TMP/key.pem" >"$TMP/stdout" 2>"$TMP/stderr" &
  else
    XDG_CONFIG_HOME=$TMP/config "$BIN" >"$TMP/stdout" 2>"$TMP/stderr" &
  fi
  PID=$!
  # The listening socket shows in /proc/net/tcp (state 0A) before curl, which takes tens of
  # milliseconds to start, can confirm the first answer. Both are bounded.
  hexport=$(printf '%04X' "$PORT")
  i=0
  while [ $i -lt 5000 ] && ! grep -q "^ *[0-9]*: [0-9A-F]*:$hexport [0-9A-F:]* 0A" /proc/net/tcp; do
    kill -0 "$PID" 2>/dev/null || { echo "server exited:" >&2; cat "$TMP/stderr" >&2; exit 1; }
    i=$((i + 1))
  done
  echo $(($(now_ms) - t0)) >"$TMP/listen-ms"
  i=0
  while [ $i -lt 2000 ]; do
    if curl -sk -o /dev/null --max-time 1 "$URL" 2>/dev/null; then
      echo $(($(now_ms) - t0)) >"$TMP/start-ms"
      return 0
    fi
    kill -0 "$PID" 2>/dev/null || { echo "server exited:" >&2; cat "$TMP/stderr" >&2; exit 1; }
    i=$((i + 1))
  done
  echo "no answer from $URL" >&2
  exit 1
}

stop() {
  kill "$PID"
  wait "$PID" 2>/dev/null || true
  PID=
}

# Runs a command while recording the most threads the server had.
with_thread_peak() {
  echo 0 >"$TMP/threads"
  rm -f "$TMP/load-done"
  (
    peak=0
    while kill -0 "$PID" 2>/dev/null && [ ! -f "$TMP/load-done" ]; do
      t=$(status_field Threads)
      [ "${t:-0}" -gt "$peak" ] && peak=$t && echo "$peak" >"$TMP/threads"
      sleep 0.1
    done
  ) &
  sampler=$!
  "$@"
  touch "$TMP/load-done"
  wait "$sampler"
}

p99_from_log() {  # h2load --log-file: start_us, status, duration_us
  sort -t "$(printf '\t')" -k3,3n "$1" | awk -F '\t' '{ d[NR] = $3 } END {
    if (NR == 0) { print "n/a"; exit }
    i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2fms", d[i] / 1000 }'
}

echo "server: $BIN ($MODE), $(nproc) cores; load: ${DURATION}s, $CONNS connections, $STREAMS streams, $LOADTHREADS load threads"
start
echo "first start: listening after $(cat "$TMP/listen-ms") ms, first GET /health answered after $(cat "$TMP/start-ms") ms"
sleep 1
echo "idle: RSS $(status_field VmRSS) kB, threads $(status_field Threads)"

with_thread_peak h2load -D "$DURATION" -c "$CONNS" -m "$STREAMS" -t "$LOADTHREADS" \
  --log-file="$TMP/h2.log" "$URL" >"$TMP/h2.out" 2>&1
echo "HTTP/2 (h2load): $(grep -o '[0-9.]* req/s' "$TMP/h2.out" | head -1), p99 $(p99_from_log "$TMP/h2.log"), $(grep '^requests:' "$TMP/h2.out"), peak threads $(cat "$TMP/threads")"

with_thread_peak h2load --h1 -D "$DURATION" -c "$CONNS" -t "$LOADTHREADS" \
  --log-file="$TMP/h1.log" "$URL" >"$TMP/h1.out" 2>&1
echo "HTTP/1.1 (h2load --h1): $(grep -o '[0-9.]* req/s' "$TMP/h1.out" | head -1), p99 $(p99_from_log "$TMP/h1.log"), $(grep '^requests:' "$TMP/h1.out"), peak threads $(cat "$TMP/threads")"

with_thread_peak wrk -t "$LOADTHREADS" -c "$CONNS" -d "${DURATION}s" --latency "$URL" >"$TMP/wrk.out" 2>&1
echo "HTTP/1.1 (wrk): $(awk '/Requests\/sec/ { print $2 " req/s" }' "$TMP/wrk.out"), p99 $(awk '$1 == "99%" { print $2 }' "$TMP/wrk.out"), peak threads $(cat "$TMP/threads")"
echo "after load: RSS $(status_field VmRSS) kB, threads $(status_field Threads)"

if [ "$MODE" = demo ]; then
  # A 16 MiB body must stream in, not trickle at one flow-control window per round trip.
  head -c 16777216 /dev/zero >"$TMP/body"
  for proto in --http2 --http1.1; do
    echo "POST 16 MiB ($proto): $(curl -sk $proto --data-binary "@$TMP/body" -o /dev/null \
      -w '%{time_total} s, %{speed_upload} bytes/s' "https://127.0.0.1:$PORT/upload")"
  done
fi

stop
start
echo "later start: listening after $(cat "$TMP/listen-ms") ms, first GET /health answered after $(cat "$TMP/start-ms") ms"
