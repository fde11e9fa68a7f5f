#!/bin/sh
# The boot listener against nginx serving the same files on the same machine, in the same run:
# 20 clients (one connection each, like nodes booting at once) fetching the kernel and a
# 100 MiB initramfs over and over. Reports aggregate throughput and the server's peak RSS.
# Usage: bench/boot/run.sh [BUILD_DIR]   (BUILD_DIR holds bin/ostra-cloud-central; default ./build)
# Installs wrk, nginx-light, curl and python3 from Debian when missing. Traffic stays on 127.0.0.1.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
bin="$build/bin/ostra-cloud-central"
duration=${BENCH_DURATION:-10s}
clients=${BENCH_CLIENTS:-20}
threads=${BENCH_THREADS:-4}
rounds=${BENCH_ROUNDS:-3}

. "$here/../lib.sh"
bench_need wrk nginx-light curl python3
[ -x "$bin" ] || { echo "missing $bin: build the ostra-cloud-central target first" >&2; exit 1; }

bench_work
chmod 0755 "$work"
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }

talos="$work/central/.ostracloud/assets/talos"
mkdir -p "$talos/amd64"
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | tail -n 1 || true)
if [ -n "$kernel" ] && [ -r "$kernel" ]; then cp "$kernel" "$talos/amd64/vmlinuz"
else head -c $((12 << 20)) /dev/urandom > "$talos/amd64/vmlinuz"; fi
head -c $((100 << 20)) /dev/urandom > "$talos/amd64/initramfs.xz"
echo '#!ipxe' > "$talos/boot.ipxe"
chmod -R a+rX "$work"

cport=$(free_port); bport=$(free_port); nport=$(free_port)
cat > "$work/central/.ostracloud/config.yaml" <<YAML
server:
  port: $cport
  host: 127.0.0.1
  boot:
    listen: 127.0.0.1:$bport
cloud:
  domain: example.com
  dns:
    ip: 127.0.0.1
cluster:
  nodes:
    talos:
      version: v1.7.0
YAML
(cd "$work/central" && OSTRA_ENV=development exec "$bin" 2>"$work/central.log") &
cpid=$!; pids="$pids $cpid"

# nginx as a boot file server is set up the way its documentation advises for large static
# files: sendfile, one worker per core, no access log.
mkdir -p "$work/nginx"
user=""; [ "$(id -u)" -eq 0 ] && user="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $talos;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
npid=$!; pids="$pids $npid"
wait_url "http://127.0.0.1:$bport/boot.ipxe"
wait_url "http://127.0.0.1:$nport/boot.ipxe"

# rate prints MiB/s over the run, and fails on any error.
rate() {
  out=$(wrk -t"$threads" -c"$clients" -d"$duration" --timeout 60s -s "$here/fetch.lua" "$1")
  line=$(echo "$out" | awk '/^bytes /')
  errors=$(echo "$line" | awk '{print $8}')
  [ "${errors:-1}" -eq 0 ] || { echo "errors against $1:" >&2; echo "$out" >&2; exit 1; }
  echo "$line" | awk '{printf "%.0f", $2 / 1048576 / ($4 / 1e6)}'
}

best_c=0; best_n=0
for r in $(seq "$rounds"); do
  c=$(rate "http://127.0.0.1:$bport"); n=$(rate "http://127.0.0.1:$nport")
  echo "round $r: boot listener $c MiB/s, nginx $n MiB/s"
  [ "$c" -gt "$best_c" ] && best_c=$c
  [ "$n" -gt "$best_n" ] && best_n=$n
done
peak=$(hwm "$cpid")
nginx_peak=0
for p in $(pgrep -P "$npid") "$npid"; do nginx_peak=$((nginx_peak + $(hwm "$p"))); done
ratio=$(awk -v c="$best_c" -v n="$best_n" 'BEGIN {printf "%.2f", c / n}')
echo "boot listener: $best_c MiB/s, peak RSS $((peak / 1024)) MiB"
echo "nginx:         $best_n MiB/s, peak RSS (master and workers together) $((nginx_peak / 1024)) MiB"
echo "ratio: $ratio (goal >= 0.90); boot listener peak RSS goal < 64 MiB"
awk -v r="$ratio" -v p="$peak" 'BEGIN { exit !(r >= 0.9 && p < 65536) }' || { echo "GOAL MISSED" >&2; exit 1; }
