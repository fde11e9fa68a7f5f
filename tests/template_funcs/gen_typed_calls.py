#!/usr/bin/env python3
"""Records corpus/typed_calls.jsonl: every call of corpus/typed_cases.jsonl rendered by the reference
renderer, with the result's text form and Go type, or the error.

    tests/template_funcs/gen_typed_calls.py build-tools/tmpl-ref

A case is a JSON array: the function name, then its arguments. Numbers are int or float64
constants, arrays become (list ...), objects (dict ...), null nil; {"int64": N} and
{"strings": [...]} give those types. Lines starting with # are comments. The recording runs
with OSTRA_FUNCS_TEST=bar in the environment, as the test does. Tests read the JSON; they never
run the renderer.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def literal(v):
    if v is None:
        return "nil"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "(list" + "".join(" " + literal(x) for x in v) + ")"
    if set(v) == {"int64"}:
        return "(int64 %d)" % v["int64"]
    if set(v) == {"strings"}:
        return "(toStrings (list" + "".join(" " + json.dumps(x) for x in v["strings"]) + "))"
    return "(dict" + "".join(" %s %s" % (json.dumps(k), literal(x)) for k, x in v.items()) + ")"


def render(oracle, workdir, name, args):
    call = name + "".join(" " + literal(a) for a in args)
    text = "{{ $r := %s }}{{ $r }}|{{ typeOf $r }}" % call
    env = dict(os.environ, OSTRA_FUNCS_TEST="bar")
    p = subprocess.run([oracle, os.path.join(workdir, "c.yaml"), os.path.join(workdir, "s.yaml")],
                       input=text.encode(), capture_output=True, env=env)
    if p.returncode == 0:
        return p.stdout.decode("utf-8", "surrogateescape")
    err = p.stderr.decode("utf-8", "surrogateescape").strip()
    at = err.find("error calling ")
    if at < 0:
        sys.exit("case %s did not reach the function: %s" % (call, err))
    return "ERR " + err[at:]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cases = []
    with open(os.path.join(HERE, "corpus", "typed_cases.jsonl")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                cases.append(json.loads(line))
    with tempfile.TemporaryDirectory() as d:
        for n in ("c.yaml", "s.yaml"):
            with open(os.path.join(d, n), "w") as f:
                f.write("{}\n")
        with open(os.path.join(HERE, "corpus", "typed_calls.jsonl"), "w") as out:
            for case in cases:
                want = render(sys.argv[1], d, case[0], case[1:])
                out.write(json.dumps({"f": case[0], "args": case[1:], "want": want},
                                     ensure_ascii=False) + "\n")
    print("%d cases recorded" % len(cases))


if __name__ == "__main__":
    main()
