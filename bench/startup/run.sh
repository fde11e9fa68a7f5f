#!/bin/sh
# Whole-process figures of ostra (hyperfine, interleaved in one run), see README.md:
#   run.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
# With a second build directory, every ostra command is also timed with that build's ostra,
# in the same run, so before and after compare side by side. The Go template engine
# (tools/tmpl-ref) is timed when TMPL_ORACLE names it.
set -e
build=$(cd "${1:-build}" && pwd)
before=""
[ -n "$2" ] && before=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
command -v hyperfine >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -qq hyperfine >/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_configs.py" "$work"
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -static -o "$work/empty" "$work/empty.c"
for p in p9 p171 p5m pset; do mkdir -p "$work/$p/.ostracloud"; done
cp "$work/config-9k.yaml" "$work/p9/config.yaml"
cp "$work/secrets.yaml" "$work/p9/secrets.yaml"
cp "$work/config-171.yaml" "$work/p171/config.yaml"
cp "$work/config-5m.yaml" "$work/p5m/config.yaml"

builds="$build/bin/ostra"
[ -n "$before" ] && builds="$builds $before/bin/ostra"

# Medians of each command, as a table: name, median ms, ratio against the first command.
medians() {
  python3 - "$1" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print("%-70s median %8.3f ms  %.2fx" % (r["command"].replace(sys.argv[1].rsplit("/", 1)[0] + "/", ""), r["median"] * 1e3, r["median"] / base))
PY
}

run() {  # json-name runs warmup command...
  name=$1 runs=$2 warmup=$3
  shift 3
  hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$work/$name.json" "$@" >/dev/null 2>&1
  medians "$work/$name.json"
}

echo "== ostra --version, config get on a 9 KB config.yaml"
set --
for o in $builds; do set -- "$@" "$o --version" "$o --oc-home $work/p9 config get cluster.name"; done
run get9k 500 30 "$@"

echo "== config get on a 171-line config.yaml against a static empty C program"
set -- "$work/empty"
for o in $builds; do set -- "$@" "$o --oc-home $work/p171 config get cluster.name"; done
run get171 500 30 "$@"

echo "== config get on a $(wc -c < "$work/config-5m.yaml")-byte config.yaml (time; peak RSS below)"
set --
for o in $builds; do set -- "$@" "$o --oc-home $work/p5m config get cluster.name"; done
run get5m 10 1 "$@"
python3 - "$work/get5m.json" "$(wc -c < "$work/config-5m.yaml")" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%-70s %.1f MB/s" % (r["command"].split(" --")[0], int(sys.argv[2]) / r["median"] / 1e6))
PY
for o in $builds; do
  rss=$(/usr/bin/time -f %M "$o" --oc-home "$work/p5m" config get cluster.name 2>&1 >/dev/null | tail -1)
  echo "$o: peak RSS $rss KiB"
done

echo "== template compile: $(wc -c < "$work/compile.tmpl")-byte template, 9 KB config"
set --
[ -n "$TMPL_ORACLE" ] && set -- "sh -c '$TMPL_ORACLE $work/p9/config.yaml $work/p9/secrets.yaml < $work/compile.tmpl'"
for o in $builds; do set -- "$@" "sh -c 'cd $work/p9 && exec $o template compile < $work/compile.tmpl'"; done
run compile 200 20 "$@"

echo "== config set on a 2,000-key config.yaml"
cp "$work/config-2000.yaml" "$work/pset/config.yaml"
set --
for o in $builds; do set -- "$@" "$o --oc-home $work/pset config set cluster.name other-name"; done
run set 100 5 "$@"
