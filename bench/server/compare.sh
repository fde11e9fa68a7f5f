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

need=""
for p in wrk curl python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need
fi
for b in "$a_bin" "$b_bin"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done

# On tmpfs, as bench/auth does: without the disk's flushes the text step's share is largest.
work=$(mktemp -d -p "${BENCH_TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)}")
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/api/v1/health" && return 0; sleep 0.05; done; return 1; }

# start NAME BINARY PORT: a development-mode server in $work/NAME.
start() {
  mkdir -p "$work/$1/.ostracloud"
  cat > "$work/$1/.ostracloud/config.yaml" <<YAML
server:
  port: $3
  host: 127.0.0.1
cloud:
  domain: example.com
  internalDomain: int.example.com
  dns:
    ip: 192.168.8.50
  router:
    ip: 192.168.8.1
  dhcpRange: 192.168.8.100,192.168.8.200
  dnsmasq:
    interface: eth0
cluster:
  endpointIp: 192.168.8.60
  nodes:
    talos:
      version: v1.7.0
YAML
  (cd "$work/$1" && OSTRA_ENV=development exec "$2" 2>"$work/$1.log") & pids="$pids $!"
}

a_port=$(free_port); b_port=$(free_port)
start a "$a_bin" "$a_port"
start b "$b_bin" "$b_port"
wait_port "$a_port"; wait_port "$b_port"

body="$work/body.json"
cat > "$body" <<'JSON'
{"server":{"port":5055,"host":"127.0.0.1"},"cloud":{"domain":"example.com","internalDomain":"int.example.com","dns":{"ip":"192.168.8.50"},"router":{"ip":"192.168.8.1"},"dhcpRange":"192.168.8.100,192.168.8.200","dnsmasq":{"interface":"eth0"}},"cluster":{"endpointIp":"192.168.8.60","nodes":{"talos":{"version":"v1.7.0"}}}}
JSON

# rps PORT METHOD
rps() {
  if [ "$2" = PUT ]; then
    BODY_FILE="$body" TOKEN="" wrk -t"$threads" -c"$conns" -d"$duration" -s "$here/../auth/put.lua" "http://127.0.0.1:$1/api/v1/config"
  else
    wrk -t"$threads" -c"$conns" -d"$duration" "http://127.0.0.1:$1/api/v1/config"
  fi | awk '/Requests\/sec/ {print $2}'
}
median() { echo "$@" | tr ' ' '\n' | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "A: $a_bin"
echo "B: $b_bin"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk: $threads threads and $conns keep-alive connections per server, $duration per round, $rounds rounds"
for method in GET PUT; do
  rps "$a_port" "$method" >/dev/null & w1=$!; rps "$b_port" "$method" >/dev/null & w2=$!; wait $w1 $w2  # warm-up
  as=""; bs=""; ratios=""
  for _ in $(seq "$rounds"); do
    rps "$a_port" "$method" > "$work/a.rps" & w1=$!
    rps "$b_port" "$method" > "$work/b.rps" & w2=$!
    wait $w1 $w2
    a=$(cat "$work/a.rps"); b=$(cat "$work/b.rps")
    as="$as $a"; bs="$bs $b"
    ratios="$ratios $(echo "$b $a" | awk '{printf "%.3f", $1/$2}')"
  done
  echo "$method /api/v1/config: A req/s:$as; B req/s:$bs"
  echo "  ratio B/A per round:$ratios; median $(median $ratios)"
done
