#!/bin/bash
# Regenerates the expected output or error of every case in the corpus files given (default:
# all *.txt here) by running the Go engine's oracle. Needs the reference (tools/build.sh builds it);
# the tests themselves never do.
#   ORACLE=build-tools/tmpl-ref tests/template/corpus/regen.sh [FILE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
oracle=${ORACLE:-$here/../../../build-tools/tmpl-ref}
[ -x "$oracle" ] || { echo "regen.sh: oracle not found at $oracle" >&2; exit 1; }
if [ $# -eq 0 ]; then set -- "$here"/*.txt; fi
exec python3 - "$oracle" "$@" <<'PY'
import os, subprocess, sys, tempfile

oracle, files = sys.argv[1], sys.argv[2:]
SECTIONS = ("config", "secrets", "template", "output", "error")

def parse(data):
    """Returns a list of cases; each is a list of (section, body) in file order."""
    cases, cur, section, body = [], None, None, None
    def flush():
        if cur is not None and section is not None:
            cur["sections"].append((section, "".join(body)[:-1] if "".join(body).endswith("\n") else "".join(body)))
    for line in data.splitlines(keepends=True):
        stripped = line.rstrip("\n")
        if stripped.startswith("=== case: "):
            flush()
            cur = {"name": stripped[10:], "sections": []}
            cases.append(cur)
            section, body = None, []
        elif cur is not None and stripped.startswith("--- ") and stripped[4:] in SECTIONS:
            flush()
            section, body = stripped[4:], []
        elif section is not None:
            body.append(line)
    flush()
    return data[: data.find("=== case: ")] if "=== case: " in data else data, cases

for path in files:
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        head, cases = parse(f.read())
    config, secrets = "{}", "{}"
    out = [head]
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            secs = dict(case["sections"])
            config = secs.get("config", config)
            secrets = secs.get("secrets", secrets)
            cpath, spath = os.path.join(tmp, "c.yaml"), os.path.join(tmp, "s.yaml")
            open(cpath, "w").write(config)
            open(spath, "w").write(secrets)
            tmpl = secs.get("template", "")
            r = subprocess.run([oracle, cpath, spath], input=tmpl.encode("utf-8", "surrogateescape"),
                               capture_output=True)
            out.append("=== case: %s\n" % case["name"])
            for name, body in case["sections"]:
                if name in ("output", "error"):
                    continue
                out.append("--- %s\n%s\n" % (name, body))
            if r.returncode == 0:
                out.append("--- output\n%s\n" % r.stdout.decode("utf-8", "surrogateescape"))
            else:
                err = r.stderr.decode("utf-8", "surrogateescape")
                out.append("--- error\n%s\n" % (err[:-1] if err.endswith("\n") else err))
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(out))
    print("%s: %d cases" % (os.path.basename(path), len(cases)))
PY
