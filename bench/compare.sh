#!/bin/sh
# Two builds side by side on the headline whole-command figures, in one run: every round runs
# each command once with each build, the two one right after the other, so the load of a
# shared machine falls on both alike; then both servers are driven at the same time on the health and configuration
# routes. Prints each figure's medians and the ratio AFTER/BEFORE (median of the rounds'
# ratios, with their 10th–90th percentiles: that spread is the noise).
# Usage: bench/compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR   (each holds bin/ostra and
#   bin/ostra-cloud-central). ROUNDS (default 100), BENCH_DURATION (wrk, default 5s),
#   BENCH_ROUNDS (server rounds, default 5). Installs wrk, curl and python3 when missing.
#   All traffic stays on 127.0.0.1; kubectl is a no-op.
set -eu
[ $# -eq 2 ] || { echo "usage: bench/compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${ROUNDS:-100}
duration=${BENCH_DURATION:-5s}
server_rounds=${BENCH_ROUNDS:-5}
conns=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-8}

. "$here/lib.sh"
bench_need wrk curl python3
for b in "$before" "$after"; do
  for p in ostra ostra-cloud-central; do
    [ -x "$b/bin/$p" ] || { echo "missing $b/bin/$p" >&2; exit 1; }
  done
done
bench_work tmpfs

# The areas' own fixtures, one set for each build so neither sees the other's writes.
mkdir -p "$work/fixtures"
python3 "$here/startup/gen_configs.py" "$work/fixtures"
export XDG_CONFIG_HOME="$work/keys"
unset SOPS_AGE_KEY SOPS_AGE_KEY_FILE
"$before/bin/ostra" secret keygen >/dev/null 2>&1
mkdir -p "$work/bin"
ln -s /bin/true "$work/bin/kubectl"
for side in before after; do
  eval "ostra=\"\$$side/bin/ostra\""
  d="$work/$side"
  for p in get171 set2000 compile secrets100 secrets1000; do mkdir -p "$d/$p/.ostracloud"; done
  cp "$work/fixtures/config-171.yaml" "$d/get171/config.yaml"
  cp "$work/fixtures/config-2000.yaml" "$d/set2000/config.yaml"
  cp "$work/fixtures/config-9k.yaml" "$d/compile/config.yaml"
  cp "$work/fixtures/secrets.yaml" "$d/compile/secrets.yaml"
  for n in 100 1000; do
    python3 "$here/secrets/gen_secrets.py" "$n" > "$d/secrets$n/secrets.yaml"
    cp "$d/secrets$n/secrets.yaml" "$d/secrets$n/config.yaml"
    (cd "$d/secrets$n" && "$ostra" secret encrypt >/dev/null 2>&1) ||
      { echo "$ostra secret encrypt failed in $d/secrets$n" >&2; exit 1; }
  done
  mkdir -p "$d/deploy/.ostracloud"
  python3 "$here/deploy/gen_app.py" "$d/deploy"
  (cd "$d/deploy" && PATH="$work/bin:$PATH" "$ostra" app deploy web >/dev/null)
done
echo "BEFORE: $before"
echo "AFTER:  $after"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of every command"

python3 - "$work" "$before/bin/ostra" "$after/bin/ostra" "$rounds" <<'PY'
import os, random, statistics, subprocess, sys, time

work, rounds = sys.argv[1], int(sys.argv[4])
builds = {"before": sys.argv[2], "after": sys.argv[3]}
env = dict(os.environ, PATH=work + "/bin:" + os.environ["PATH"])
# name: (arguments after ostra, project folder or None, stdin file or None)
commands = {
    "ostra --version": (["--version"], None, None),
    "config get, 171-line config": (["--oc-home", "{d}/get171", "config", "get", "cluster.name"], None, None),
    "config set, 2,000 keys": (["--oc-home", "{d}/set2000", "config", "set", "cluster.name", "other-name"], None, None),
    "template compile, 2,031 lines": (["template", "compile"], "{d}/compile", work + "/fixtures/compile.tmpl"),
    "secret get, encrypted, 100 values": (["--oc-home", "{d}/secrets100", "secret", "get", "app07.key0047"], None, None),
    "secret set, encrypted, 1,000 values": (["--oc-home", "{d}/secrets1000", "secret", "set", "app07.key0047", "changed"], None, None),
    "app deploy, 500 files": (["app", "deploy", "web"], "{d}/deploy", None),
}

def run(side, name):
    args, cwd, stdin = commands[name]
    d = work + "/" + side
    argv = [builds[side]] + [a.format(d=d) for a in args]
    inp = open(stdin, "rb") if stdin else subprocess.DEVNULL
    t = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd.format(d=d) if cwd else None, env=env, stdin=inp,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    if stdin:
        inp.close()
    if p.returncode != 0:
        sys.exit("%s with the %s build failed (exit %d): %s" % (name, side, p.returncode, " ".join(argv)))
    return wall, ru.ru_utime + ru.ru_stime

wall = {(s, n): [] for s in builds for n in commands}
cpu = {(s, n): [] for s in builds for n in commands}
# A round: the commands in a shuffled order, each with both builds one right after the other
# (which first, by lot), so that a pair meets the same moment of the machine's load.
names = list(commands)
warmup = max(3, rounds // 10)
for r in range(warmup + rounds):
    random.shuffle(names)
    for n in names:
        for s in random.sample(list(builds), 2):
            w, c = run(s, n)
            if r >= warmup:
                wall[s, n].append(w)
                cpu[s, n].append(c)

def pct(v, q):
    v = sorted(v)
    return v[min(len(v) - 1, int(q * len(v)))]

print()
print("%-38s %11s %11s %8s %14s %8s" % ("whole command, ms (median)", "before", "after", "ratio", "(p10-p90)", "cpu"))
for n in commands:
    b, a = wall["before", n], wall["after", n]
    ratios = [y / x for x, y in zip(b, a)]
    cb, ca = statistics.median(cpu["before", n]), statistics.median(cpu["after", n])
    print("%-38s %11.3f %11.3f %8.3f %6.3f-%-7.3f %8.3f" % (
        n, statistics.median(b) * 1e3, statistics.median(a) * 1e3, statistics.median(ratios),
        pct(ratios, 0.1), pct(ratios, 0.9), ca / cb if cb > 0 else float("nan")))
PY

# The servers, both driven at once in every round.
bport=$(free_port); aport=$(free_port)
start_central before "$bport" "$before/bin/ostra-cloud-central"
start_central after "$aport" "$after/bin/ostra-cloud-central"
wait_port "$bport"; wait_port "$aport"
measure() { wrk -t"$threads" -c"$conns" -d"$duration" "http://127.0.0.1:$1$route" | awk '/Requests\/sec/ {print $2}'; }
echo
echo "server, req/s (wrk: $threads threads, $conns connections each, $duration, $server_rounds rounds)"
for route in /api/v1/health /api/v1/config; do
  paired "$server_rounds" "$bport" "$aport"
  printf '%-38s %11s %11s %8s %14s\n' "GET $route" "$(median $xs)" "$(median $ys)" "$(median $ratios)" \
    "($(echo $ratios | tr ' ' '\n' | sort -g | head -1)-$(echo $ratios | tr ' ' '\n' | sort -g | tail -1))"
done
echo "(ratio: AFTER/BEFORE; above 1 is slower for a command, faster for a route. cpu: the ratio of"
echo " the medians of user+sys time of each process, from the kernel's accounting)"
