#!/bin/sh
# secret get and secret set on encrypted files against the same plain files, in one
# interleaved run (see README.md):   run.sh [BUILD_DIR]
set -e
build=$(cd "${1:-build}" && pwd)
ostra=$build/bin/ostra
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
unset SOPS_AGE_KEY SOPS_AGE_KEY_FILE
"$ostra" secret keygen >/dev/null 2>&1
gen() {  # values dir
  mkdir -p "$2/.ostracloud"
  python3 "$(dirname "$0")/gen_secrets.py" "$1" > "$2/secrets.yaml"
  cp "$2/secrets.yaml" "$2/config.yaml"
}
for n in 100 1000; do
  gen $n "$work/plain$n"
  gen $n "$work/enc$n"
  (cd "$work/enc$n" && "$ostra" secret encrypt >/dev/null 2>&1)
done
# Interleaved: every round runs the four commands once, in a shuffled order, so that the
# load of a shared machine falls on all of them alike. Medians of 400 rounds.
python3 - "$ostra" "$work" <<'PY'
import random, statistics, subprocess, sys, time
ostra, work = sys.argv[1], sys.argv[2]
cmds = {
    "get plain": [ostra, "--oc-home", work + "/plain100", "secret", "get", "app07.key0047"],
    "get encrypted": [ostra, "--oc-home", work + "/enc100", "secret", "get", "app07.key0047"],
    "set plain": [ostra, "--oc-home", work + "/plain1000", "secret", "set", "app07.key0047", "changed"],
    "set encrypted": [ostra, "--oc-home", work + "/enc1000", "secret", "set", "app07.key0047", "changed"],
}
times = {k: [] for k in cmds}
names = list(cmds)
for round in range(420):
    random.shuffle(names)
    for n in names:
        t = time.perf_counter()
        subprocess.run(cmds[n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if round >= 20:
            times[n].append(time.perf_counter() - t)
m = {k: statistics.median(v) * 1e3 for k, v in times.items()}
print("secret get, 100 values:   plain %.3f ms  encrypted %.3f ms  %.2fx" % (m["get plain"], m["get encrypted"], m["get encrypted"] / m["get plain"]))
print("secret set, 1,000 values: plain %.3f ms  encrypted %.3f ms  %.2fx" % (m["set plain"], m["set encrypted"], m["set encrypted"] / m["set plain"]))
PY
