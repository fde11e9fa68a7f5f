#!/bin/sh
# Start-up cost of ostra against an empty C++ program, whole process, many runs (hyperfine).
set -e
build=$(cd "${1:-build}" && pwd)
ostra="$build/bin/ostra"
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq hyperfine >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"

# A 200-line project configuration.
mkdir -p "$work/project/.ostracloud"
{
  echo "cluster:"
  echo "    name: bench-cluster"
  echo "    nodes:"
  i=0
  while [ $i -lt 30 ]; do
    echo "        - ip: 192.168.1.$((i + 10))"
    echo "          role: worker"
    i=$((i + 1))
  done
  echo "apps:"
  i=0
  while [ $i -lt 45 ]; do
    echo "    app$i:"
    echo "        enabled: true"
    echo "        replicas: $i"
    i=$((i + 1))
  done
} > "$work/project/config.yaml"
echo "config.yaml: $(wc -l < "$work/project/config.yaml") lines"

cd "$work/project"
hyperfine -N --warmup 50 --runs 1000 --export-json "$work/startup.json" \
  "$work/empty" \
  "$ostra --version" \
  "$ostra config get cluster.name"
# Medians, and each command against the empty program.
python3 - "$work/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print("%-45s median %.3f ms  %.2fx" % (r["command"].split("/")[-1], r["median"] * 1e3, r["median"] / base))
PY

# config set on a 2,000-key document.
{
  echo "cluster:"
  echo "    name: bench-cluster"
  i=0
  while [ $i -lt 2000 ]; do
    echo "    key$i: value-$i"
    i=$((i + 1))
  done
} > "$work/project/config.yaml"
hyperfine -N --warmup 5 --runs 100 "$ostra config set cluster.name other-name"
