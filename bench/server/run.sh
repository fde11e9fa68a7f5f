#!/bin/sh
# Throughput and memory of ostra-cloud-central against a Go net/http peer on the same machine.
# Usage: bench/server/run.sh [BUILD_DIR]   (BUILD_DIR holds bin/ostra-cloud-central; default ./build)
# Installs wrk, Go (with yaml.v3), curl and python3 from Debian when missing. All traffic stays on 127.0.0.1.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
bin="$build/bin/ostra-cloud-central"
duration=${BENCH_DURATION:-10s}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-8}
rounds=${BENCH_ROUNDS:-3}

. "$here/../lib.sh"
bench_need wrk golang-go golang-gopkg-yaml.v3-dev curl python3
[ -x "$bin" ] || { echo "missing $bin: build the ostra-cloud-central target first" >&2; exit 1; }

bench_work
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
rps() { wrk -t"$threads" -c"$conns" -d"$duration" "$1" | awk '/Requests\/sec/ {print $2}'; }

(cd "$here/gopeer" && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$work/gocache" go build -o "$work/gopeer" .)

cport=$(free_port); gport=$(free_port)
mkdir -p "$work/central/.ostracloud"
central_config "$cport" > "$work/central/.ostracloud/config.yaml"

"$work/gopeer" "127.0.0.1:$gport" "$work/central/.ostracloud/config.yaml" & pids="$pids $!"
(cd "$work/central" && OSTRA_ENV=development \
  OSTRA_IMAGE_FACTORY_URL="http://127.0.0.1:$gport" OSTRA_PXE_FACTORY_URL="http://127.0.0.1:$gport" \
  OSTRA_IPXE_URL="http://127.0.0.1:$gport" exec "$bin" 2>"$work/central.log") & cpid=$!; pids="$pids $cpid"
wait_port "$cport"; wait_port "$gport"

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk: $threads threads, $conns connections, $duration per run, keep-alive; best of $rounds interleaved rounds"
echo "idle RSS: $(rss $cpid) KiB"
best() { echo "$@" | tr ' ' '\n' | sort -g | tail -1; }
for route in /api/v1/health /api/v1/config; do
  rps "http://127.0.0.1:$cport$route" >/dev/null  # warm-up
  cs=""; gs=""
  for _ in $(seq "$rounds"); do
    cs="$cs $(rps "http://127.0.0.1:$cport$route")"
    gs="$gs $(rps "http://127.0.0.1:$gport$route")"
  done
  c=$(best $cs); g=$(best $gs)
  echo "$route: ostra-cloud-central $c req/s (runs:$cs), Go net/http $g req/s (runs:$gs), ratio $(echo "$c $g" | awk '{printf "%.2f", $1/$2}')"
done
echo "peak RSS while serving: $(hwm $cpid) KiB"

# Download: a 1 GiB kernel streamed from the loopback peer; peak RSS reset first.
echo 5 > "/proc/$cpid/clear_refs" 2>/dev/null || true
before=$(rss $cpid)
start=$(date +%s.%N)
curl -s -X POST "http://127.0.0.1:$cport/api/v1/pxe/assets" > "$work/pxe.out" & dl=$!
peak=0
while kill -0 "$dl" 2>/dev/null; do r=$(rss $cpid); [ "$r" -gt "$peak" ] && peak=$r; sleep 0.05; done
end=$(date +%s.%N)
size=$(stat -c %s "$work/central/.ostracloud/assets/talos/amd64/vmlinuz")
echo "download: $(cat "$work/pxe.out" | tr -d '\n') $size bytes in $(echo "$start $end" | awk '{printf "%.1f", $2-$1}') s"
echo "RSS before download: $before KiB; sampled peak during download: $peak KiB; VmHWM since reset: $(hwm $cpid) KiB"
