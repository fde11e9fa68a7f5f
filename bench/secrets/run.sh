#!/bin/sh
# secret get and secret set on encrypted files against the same plain files, in one
# interleaved run (see README.md):   run.sh [BUILD_DIR [OTHER_BUILD_DIR]]
# With a second build (the one a change started from), both run side by side, each on its
# own copy of the files.
set -e
builds=$(cd "${1:-build}" && pwd)
[ -n "$2" ] && builds="$builds $(cd "$2" && pwd)"
first=${builds%% *}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
unset SOPS_AGE_KEY SOPS_AGE_KEY_FILE
"$first/bin/ostra" secret keygen >/dev/null 2>&1
# Values of a few kinds, grouped under twenty keys as a project's secrets are.
gen() {  # values dir
  mkdir -p "$2/.ostracloud"
  python3 "$(dirname "$0")/gen_secrets.py" "$1" > "$2/secrets.yaml"
  cp "$2/secrets.yaml" "$2/config.yaml"
}
for n in 100 1000; do
  gen $n "$work/plain$n"
  gen $n "$work/enc$n"
  (cd "$work/enc$n" && "$first/bin/ostra" secret encrypt >/dev/null 2>&1)
done
i=0
for b in $builds; do
  for d in plain100 enc100 plain1000 enc1000; do cp -r "$work/$d" "$work/$d.$i"; done
  i=$((i + 1))
done
# Interleaved: every round runs each command once, in a shuffled order, so that the load of a
# shared machine falls on all of them alike. Medians of 400 rounds, of the wall-clock time and
# of the CPU time (user and system) each command used: on a loaded machine the wall clock also
# holds the waits for a CPU, which shrink every ratio.
python3 - "$work" $builds <<'PY'
import os, random, statistics, subprocess, sys, time
work, builds = sys.argv[1], sys.argv[2:]
cmds = {}
for i, b in enumerate(builds):
    o = b + "/bin/ostra"
    d = lambda name: "%s/%s.%d" % (work, name, i)
    cmds[(i, "get plain")] = [o, "--oc-home", d("plain100"), "secret", "get", "app07.key0047"]
    cmds[(i, "get encrypted")] = [o, "--oc-home", d("enc100"), "secret", "get", "app07.key0047"]
    cmds[(i, "set plain")] = [o, "--oc-home", d("plain1000"), "secret", "set", "app07.key0047", "changed"]
    cmds[(i, "set encrypted")] = [o, "--oc-home", d("enc1000"), "secret", "set", "app07.key0047", "changed"]
wall = {k: [] for k in cmds}
cpu = {k: [] for k in cmds}
names = list(cmds)
for round in range(420):
    random.shuffle(names)
    for n in names:
        t = time.perf_counter()
        p = subprocess.Popen(cmds[n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - t
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            sys.exit("%s failed" % " ".join(cmds[n]))
        if round >= 20:
            wall[n].append(elapsed)
            cpu[n].append(ru.ru_utime + ru.ru_stime)
for i, b in enumerate(builds):
    print(b)
    for what, plain, enc in (("get, 100 values:  ", "get plain", "get encrypted"),
                             ("set, 1,000 values:", "set plain", "set encrypted")):
        for label, t in (("wall", wall), ("cpu ", cpu)):
            p, e = statistics.median(t[(i, plain)]) * 1e3, statistics.median(t[(i, enc)]) * 1e3
            print("  secret %s %s plain %.3f ms  encrypted %.3f ms  %.2fx" % (what, label, p, e, e / p))
PY
