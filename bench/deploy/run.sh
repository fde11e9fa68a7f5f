#!/bin/sh
# `ostra app deploy` of a 500-file application against `cp -a` of the same tree, whole
# processes, interleaved in the same hyperfine run; kubectl is a no-op.
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
ostra="$build/bin/ostra"
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq hyperfine >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/project/.ostracloud"
ln -s /bin/true "$work/bin/kubectl"
python3 "$here/gen_app.py" "$work/project"
echo "application: $(find "$work/project/apps/web" -name '*.yaml' | wc -l) YAML files," \
  "$(cat "$work/project/apps/web"/*/*.yaml | wc -l) lines"

cd "$work/project"
export PATH="$work/bin:$PATH"
"$ostra" app deploy web >/dev/null
hyperfine -N --warmup 5 --runs "${RUNS:-50}" --export-json "$work/deploy.json" \
  --prepare "rm -rf $work/copy" "cp -a $work/project/apps/web $work/copy" \
  --prepare "true" "$ostra app deploy web"
python3 - "$work/deploy.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print("%-40s median %.2f ms  %.2fx" % (r["command"].split("/")[-1], r["median"] * 1e3, r["median"] / base))
PY
