#!/bin/sh
# secret get and secret set on encrypted files against the same plain files, in one
# interleaved hyperfine run (see README.md):   run.sh [BUILD_DIR]
set -e
build=$(cd "${1:-build}" && pwd)
ostra=$build/bin/ostra
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq hyperfine >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
unset SOPS_AGE_KEY SOPS_AGE_KEY_FILE
"$ostra" secret keygen >/dev/null 2>&1
# Values of a few kinds, grouped under twenty keys as a project's secrets are.
gen() {  # values dir
  mkdir -p "$2/.ostracloud"
  python3 - "$1" > "$2/secrets.yaml" <<'PY'
import sys
n = int(sys.argv[1])
groups = {}
for i in range(n):
    groups.setdefault("app%02d" % (i % 20), []).append(i)
for g, items in groups.items():
    print(g + ":")
    for i in items:
        print("    key%04d: %s" % (i, ["s3cr3t-value-%d-xxxxxxxxxxxxxxxx" % i, str(i * 7), "true"][i % 3]))
PY
  cp "$2/secrets.yaml" "$2/config.yaml"
}
for n in 100 1000; do
  gen $n "$work/plain$n"
  gen $n "$work/enc$n"
  (cd "$work/enc$n" && "$ostra" secret encrypt >/dev/null)
done
hyperfine -N --warmup 20 --runs 300 --export-json "$work/r.json" \
  "$ostra --oc-home $work/plain100 secret get app07.key0047" \
  "$ostra --oc-home $work/enc100 secret get app07.key0047" \
  "$ostra --oc-home $work/plain1000 secret set app07.key0047 changed" \
  "$ostra --oc-home $work/enc1000 secret set app07.key0047 changed" >/dev/null 2>&1
python3 - "$work/r.json" "$work" <<'PY'
import json, sys
r = [x["median"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]]
print("secret get, 100 values:   plain %.3f ms  encrypted %.3f ms  %.2fx" % (r[0], r[1], r[1] / r[0]))
print("secret set, 1,000 values: plain %.3f ms  encrypted %.3f ms  %.2fx" % (r[2], r[3], r[3] / r[2]))
PY
