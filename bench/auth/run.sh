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

need=""
for p in wrk curl python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need
fi
[ -x "$bin" ] || { echo "missing $bin: build the ostra-cloud-central target first" >&2; exit 1; }

# On tmpfs the disk's flushes drop out: the request is as cheap as it gets, so the check's
# share of it is as large as it gets, and the runs are not at the mercy of other disk users.
work=$(mktemp -d -p "${BENCH_TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)}")
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/api/v1/health" && return 0; sleep 0.05; done; return 1; }

# start NAME PORT [BINARY]: a development-mode server in $work/NAME.
start() {
  mkdir -p "$work/$1/.ostracloud"
  cat > "$work/$1/.ostracloud/config.yaml" <<YAML
server:
  port: $2
  host: 127.0.0.1
cloud:
  domain: example.com
  dns:
    ip: 192.168.8.50
cluster:
  nodes:
    talos:
      version: v1.7.0
YAML
  (cd "$work/$1" && OSTRA_ENV=development exec "${3:-$bin}" 2>"$work/$1.log") & pids="$pids $!"
}

open_port=$(free_port); auth_port=$(free_port)
token=$(python3 -c 'import secrets; print(secrets.token_urlsafe(32))')
open_token=""
if [ -n "$other" ]; then
  mkdir -p "$work/open/.ostracloud"
  (umask 077; echo "$token" > "$work/open/.ostracloud/api-token")
  open_token=$token
fi
start open "$open_port" "${other:-$bin}"
mkdir -p "$work/auth/.ostracloud"
(umask 077; echo "$token" > "$work/auth/.ostracloud/api-token")
start auth "$auth_port"
wait_port "$open_port"; wait_port "$auth_port"

body="$work/body.json"
cat > "$body" <<'JSON'
{"server":{"port":5055,"host":"127.0.0.1"},"cloud":{"domain":"example.com","internalDomain":"int.example.com","dns":{"ip":"192.168.8.50"},"router":{"ip":"192.168.8.1"},"dhcpRange":"192.168.8.100,192.168.8.200","dnsmasq":{"interface":"eth0"}},"cluster":{"endpointIp":"192.168.8.60","nodes":{"talos":{"version":"v1.7.0"}}}}
JSON

# The refused request, to show the check is on.
echo "without the token: $(curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @"$body" "http://127.0.0.1:$auth_port/api/v1/config")"

rps() { BODY_FILE="$body" TOKEN="$2" wrk -t"$threads" -c"$conns" -d"$duration" -s "$here/put.lua" "http://127.0.0.1:$1/api/v1/config" | awk '/Requests\/sec/ {print $2}'; }
median() { echo "$@" | tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); data directories on $(df --output=fstype "$work" | tail -1)"
echo "wrk: $threads threads and $conns keep-alive connections per server, $duration per round, $rounds rounds"
if command -v dnsmasq >/dev/null 2>&1 || [ -x /usr/sbin/dnsmasq ]; then echo "each PUT also runs dnsmasq --test"; fi
# Both servers are driven at the same time in every round, so both meet the same load from
# the rest of the machine; the ratio of each round compares like with like.
rps "$open_port" "$open_token" >/dev/null; rps "$auth_port" "$token" >/dev/null  # warm-up
ratios=""; os=""; as=""
for _ in $(seq "$rounds"); do
  rps "$open_port" "$open_token" > "$work/open.rps" & w1=$!
  rps "$auth_port" "$token" > "$work/auth.rps" & w2=$!
  wait $w1 $w2
  o=$(cat "$work/open.rps"); a=$(cat "$work/auth.rps")
  os="$os $o"; as="$as $a"
  ratios="$ratios $(echo "$a $o" | awk '{printf "%.3f", $1/$2}')"
done
if [ -n "$other" ]; then
  echo "PUT /api/v1/config, authenticated, this build req/s: $as"
  echo "PUT /api/v1/config, authenticated, $other req/s:$os"
else
  echo "PUT /api/v1/config, authenticated req/s:  $as"
  echo "PUT /api/v1/config, unauthenticated req/s:$os"
fi
echo "ratio per round:$ratios; median $(median $ratios); medians $(median $as) / $(median $os) = $(echo "$(median $as) $(median $os)" | awk '{printf "%.3f", $1/$2}')"
grep -c Unauthorized "$work/auth.log" | sed 's/^/401 log lines on the token server: /'
