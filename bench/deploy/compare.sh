#!/bin/sh
# Two builds of ostra on the commands that walk a tree, in the same run: `app deploy` of the
# 500-file application, `app fetch --update` and `app add` of the same tree, and `cluster
# services deploy --skip-install` of a 600-file services tree. Each round runs A and B one
# after the other, the order alternating, so both meet the same load; wall clock and the
# child's CPU time (user + system), which the machine's load moves less.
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
import resource, shutil, statistics, subprocess, sys, time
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

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Wall-clock and CPU (user + system) seconds of one run.
def timed(binary, args, prepare):
    if prepare:
        prepare()
    used, start = cpu(), time.perf_counter()
    done = subprocess.run([binary] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took, used = time.perf_counter() - start, cpu() - used
    if done.returncode != 0:
        sys.exit("%s %s failed: %s" % (binary, " ".join(args), done.stderr.decode()))
    return took, used

subprocess.run([a, "app", "fetch", "copy"], check=True, stdout=subprocess.DEVNULL)
print("%-52s %9s %9s %6s %9s %9s %6s" % ("median of %d runs, ms" % runs, "wall A", "wall B", "B/A",
                                         "cpu A", "cpu B", "B/A"))
for name, args, prepare in benches:
    for binary in (a, b):
        timed(binary, args, prepare)  # warm-up
    wall, used = ([], []), ([], [])
    for i in range(runs):
        for side in ((0, 1) if i % 2 == 0 else (1, 0)):
            w, c = timed((a, b)[side], args, prepare)
            wall[side].append(w)
            used[side].append(c)
    wa, wb = statistics.median(wall[0]), statistics.median(wall[1])
    ca, cb = statistics.median(used[0]), statistics.median(used[1])
    print("%-52s %9.2f %9.2f %6.3f %9.2f %9.2f %6.3f" % (name, wa * 1e3, wb * 1e3, wb / wa,
                                                         ca * 1e3, cb * 1e3, cb / ca))
PY
