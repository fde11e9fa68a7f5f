#!/bin/sh
# Two builds of ostra on the commands that walk a tree, in the same run: `app deploy` of the
# 500-file application, `app fetch --update` and `app add` of the same tree, and `cluster
# services deploy --skip-install` of a 600-file services tree. Each round runs A and B one
# after the other, the order alternating, so both meet the same load.
# Usage: bench/deploy/compare.sh BUILD_A BUILD_B   (each holds bin/ostra); RUNS (default 40).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
a="$(cd "$1" && pwd)/bin/ostra"
b="$(cd "$2" && pwd)/bin/ostra"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/project/.ostracloud" "$work/root/bin"
ln -s /bin/true "$work/bin/kubectl"
python3 "$here/gen_app.py" "$work/project"
python3 "$here/gen_trees.py" "$work/project" "$work/root"

cd "$work/project"
PATH="$work/bin:$PATH" OC_ROOT="$work/root" python3 - "$a" "$b" "${RUNS:-40}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
a, b, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def fresh_add():
    shutil.rmtree("apps/copy", ignore_errors=True)

benches = [
    ("app deploy web (500 files rendered)", ["app", "deploy", "web"], None),
    ("app fetch copy --update (502 files)", ["app", "fetch", "copy", "--update"], None),
    ("app add copy (502 files)", ["app", "add", "copy"], fresh_add),
    ("cluster services deploy --skip-install (610 files)",
     ["cluster", "services", "deploy", "--skip-install"], None),
]

def timed(binary, args, prepare):
    if prepare:
        prepare()
    start = time.perf_counter()
    done = subprocess.run([binary] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s %s failed: %s" % (binary, " ".join(args), done.stderr.decode()))
    return took

subprocess.run([a, "app", "fetch", "copy"], check=True, stdout=subprocess.DEVNULL)
print("%-52s %10s %10s %7s" % ("command", "A median", "B median", "B/A"))
for name, args, prepare in benches:
    for binary in (a, b):
        timed(binary, args, prepare)  # warm-up
    times = {a: [], b: []}
    for i in range(runs):
        for binary in ((a, b) if i % 2 == 0 else (b, a)):
            times[binary].append(timed(binary, args, prepare))
    ma, mb = statistics.median(times[a]), statistics.median(times[b])
    print("%-52s %8.2f ms %8.2f ms %7.3f" % (name, ma * 1e3, mb * 1e3, mb / ma))
PY
