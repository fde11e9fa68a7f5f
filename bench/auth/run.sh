#!/bin/sh
# What the access check costs: authenticated PUT /api/v1/config against a server with an API
# token, and unauthenticated PUTs against one without, in the same run, interleaved.
# With a second binary, both servers have the token and it compares the two builds instead:
# authenticated PUTs against this build and against the other, at the same time.
# Usage: bench/auth/run.sh [BUILD_DIR [OTHER_BINARY]]   (BUILD_DIR holds bin/ostra-cloud-central; default ./build)
# Installs wrk, curl and python3 from Debian when missing. All traffic stays on 127.0.0.1.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
bin="$build/bin/ostra-cloud-central"
other=${2:-}
duration=${BENCH_DURATION:-10s}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-8}
rounds=${BENCH_ROUNDS:-5}

. "$here/../lib.sh"
bench_need wrk curl python3
[ -x "$bin" ] || { echo "missing $bin: build the ostra-cloud-central target first" >&2; exit 1; }

# On tmpfs: the request is as cheap as it gets, so the check's share of it is as large as it gets.
bench_work tmpfs

open_port=$(free_port); auth_port=$(free_port)
token=$(python3 -c 'import secrets; print(secrets.token_urlsafe(32))')
open_token=""
if [ -n "$other" ]; then
  mkdir -p "$work/open/.ostracloud"
  (umask 077; echo "$token" > "$work/open/.ostracloud/api-token")
  open_token=$token
fi
start_central open "$open_port" "${other:-$bin}"
mkdir -p "$work/auth/.ostracloud"
(umask 077; echo "$token" > "$work/auth/.ostracloud/api-token")
start_central auth "$auth_port" "$bin"
wait_port "$open_port"; wait_port "$auth_port"

body="$work/body.json"
config_body "$body"

# The refused request, to show the check is on.
echo "without the token: $(curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @"$body" "http://127.0.0.1:$auth_port/api/v1/config")"

rps() { BODY_FILE="$body" TOKEN="$2" wrk -t"$threads" -c"$conns" -d"$duration" -s "$here/put.lua" "http://127.0.0.1:$1/api/v1/config" | awk '/Requests\/sec/ {print $2}'; }

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); data directories on $(df --output=fstype "$work" | tail -1)"
echo "wrk: $threads threads and $conns keep-alive connections per server, $duration per round, $rounds rounds"
if command -v dnsmasq >/dev/null 2>&1 || [ -x /usr/sbin/dnsmasq ]; then echo "each PUT also runs dnsmasq --test"; fi
# Both servers are driven at the same time in every round: the ratio of each round compares
# like with like. measure PORT:TOKEN
measure() { rps "${1%%:*}" "${1#*:}"; }
paired "$rounds" "$open_port:$open_token" "$auth_port:$token"
os=$xs; as=$ys
if [ -n "$other" ]; then
  echo "PUT /api/v1/config, authenticated, this build req/s: $as"
  echo "PUT /api/v1/config, authenticated, $other req/s:$os"
else
  echo "PUT /api/v1/config, authenticated req/s:  $as"
  echo "PUT /api/v1/config, unauthenticated req/s:$os"
fi
echo "ratio per round:$ratios; median $(median $ratios); medians $(median $as) / $(median $os) = $(echo "$(median $as) $(median $os)" | awk '{printf "%.3f", $1/$2}')"
grep -c Unauthorized "$work/auth.log" | sed 's/^/401 log lines on the token server: /'
