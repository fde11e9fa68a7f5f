#!/bin/sh
# Downloading a 1 GiB asset from a loopback peer: `ostra cluster nodes boot` fetching the ISO
# (the other five assets already cached) against `curl -o` on the same address, taken in
# turn in the same run. Wall time and peak resident memory from GNU time.
set -e
build=$(cd "${1:-build}" && pwd)
ostra="$build/bin/ostra"
runs=${RUNS:-5}
work=$(mktemp -d)
peer_pid=""
trap '[ -n "$peer_pid" ] && kill "$peer_pid"; rm -rf "$work"' EXIT
g++ -O2 -I "$(dirname "$0")/../.." -o "$work/peer" "$(dirname "$0")/peer.cpp"
head -c 1073741824 /dev/urandom > "$work/asset"
"$work/peer" "$work/asset" "$work/port" &
peer_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"

project="$work/project"
cache="$project/.ostracloud/node-boot-assets/bench"
mkdir -p "$cache/pxe/amd64" "$cache/ipxe" "$cache/iso"
for f in pxe/amd64/vmlinuz pxe/amd64/initramfs.xz ipxe/ipxe.efi ipxe/undionly.kpxe ipxe/ipxe-arm64.efi; do
  echo cached > "$cache/$f"
done
printf 'cluster:\n  nodes:\n    talos:\n      version: v1.9.0\n      schematicId: bench\n' > "$project/config.yaml"
: > "$project/secrets.yaml"
iso="$cache/iso/talos-v1.9.0-metal-amd64.iso"

i=0
while [ $i -lt "$runs" ]; do
  rm -f "$iso" "$work/curl.out"
  # Each run starts with no dirty pages left by the one before, whose writeback would
  # otherwise land on whoever runs next.
  sync
  (cd "$project" && OSTRA_IMAGE_FACTORY_URL="$url" /usr/bin/time -f "ostra %e %M" -a -o "$work/times" \
    "$ostra" cluster nodes boot > /dev/null)
  cmp -s "$iso" "$work/asset" || { echo "ostra: wrong content" >&2; exit 1; }
  sync
  /usr/bin/time -f "curl %e %M" -a -o "$work/times" curl -s -o "$work/curl.out" "$url/image/bench/v1.9.0/metal-amd64.iso"
  i=$((i + 1))
done
python3 - "$work/times" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
def fig(name):
    wall = [float(r[1]) for r in rows if r[0] == name]
    rss = [int(r[2]) for r in rows if r[0] == name]
    return statistics.median(wall), max(rss) / 1024
o, c = fig("ostra"), fig("curl")
for name, (wall, rss) in (("ostra cluster nodes boot", o), ("curl -o", c)):
    print("%-26s median %.2f s  %.0f MiB/s  peak RSS %.1f MiB" % (name, wall, 1024 / wall, rss))
print("throughput ostra / curl: %.2f" % (c[0] / o[0]))
PY
