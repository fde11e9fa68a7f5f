#!/bin/sh
# Two builds of ostra-cloud-central on the configuration routes, driven at the same time in
# every round so that both meet the same load from the rest of the machine: GET and PUT
# /api/v1/config, requests per second of each and the ratio B/A per round.
# Usage: bench/server/compare.sh BUILD_A BUILD_B   (each holds bin/ostra-cloud-central)
# Installs wrk, curl and python3 from Debian when missing. All traffic stays on 127.0.0.1.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
a_bin="$(cd "$1" && pwd)/bin/ostra-cloud-central"
b_bin="$(cd "$2" && pwd)/bin/ostra-cloud-central"
duration=${BENCH_DURATION:-10s}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-8}
rounds=${BENCH_ROUNDS:-5}

. "$here/../lib.sh"
bench_need wrk curl python3
for b in "$a_bin" "$b_bin"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done

# On tmpfs, as bench/auth does: without the disk's flushes the text step's share is largest.
bench_work tmpfs

a_port=$(free_port); b_port=$(free_port)
start_central a "$a_port" "$a_bin"
start_central b "$b_port" "$b_bin"
wait_port "$a_port"; wait_port "$b_port"

body="$work/body.json"
config_body "$body"

# rps PORT METHOD
rps() {
  if [ "$2" = PUT ]; then
    BODY_FILE="$body" TOKEN="" wrk -t"$threads" -c"$conns" -d"$duration" -s "$here/../auth/put.lua" "http://127.0.0.1:$1/api/v1/config"
  else
    wrk -t"$threads" -c"$conns" -d"$duration" "http://127.0.0.1:$1/api/v1/config"
  fi | awk '/Requests\/sec/ {print $2}'
}

echo "A: $a_bin"
echo "B: $b_bin"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk: $threads threads and $conns keep-alive connections per server, $duration per round, $rounds rounds"
measure() { rps "$1" "$method"; }
for method in GET PUT; do
  paired "$rounds" "$a_port" "$b_port"
  echo "$method /api/v1/config: A req/s:$xs; B req/s:$ys"
  echo "  ratio B/A per round:$ratios; median $(median $ratios)"
done
