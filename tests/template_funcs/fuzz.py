#!/usr/bin/env python3
"""Random differential testing against the reference renderer: generates calls of the
text, number, default, JSON, list, dict, type and path functions with random arguments,
records the reference's results, and replays them with ours.

    cmake --build BUILD --target template_funcs_replay
    tests/template_funcs/fuzz.py build-tools/tmpl-ref BUILD/tests/bin/template_funcs_replay [SEED [COUNT]]

Size arguments stay small: the reference would try to build whatever a huge count asks for.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REGEN = os.path.join(HERE, "..", "template", "corpus", "regen.sh")

ALPHA = list("aAbBzZ09 _-.,;:!?$%&*()[]{}<>/\\'\t\n") + ["é", "É", "ß", "Ω", "ω", "ǅ", "中", "😀", "٣", "½", "\u00a0", "\u2028", "ﬁ", "İ", "ı"]

def rs(n=None):
    n = random.randint(0, 12) if n is None else n
    return "".join(random.choice(ALPHA) for _ in range(n))

def word():
    return random.choice(["HTTPServer", "fooBar", "foo_bar", "Foo Bar", "x2y", "ABC123def", "a-b-c", "  lead", "trail  ", "MiXeD_case-Str", "über Straße", "ÀbcDéf", "v1.2.3"]) if random.random() < 0.5 else rs()

def q(s): return json.dumps(s, ensure_ascii=False)

def ri(): return random.choice([0, 1, 2, 3, 4, 5, 7, 10, -1, -2, -5, 100, random.randint(-20, 20)])

def big(): return random.choice(["9223372036854775807", "-9223372036854775808", "4611686018427387904", "-1"])

def num():
    return random.choice([str(ri()), big(), repr(random.uniform(-100, 100)), q(random.choice(["12", "0x1f", "1e3", "abc", "12.0", "-3", " 4", "0755", "1_000", "3.5", "NaN", "-Inf", "1e400", "9223372036854775808", "-0", "0b12", "0o8", "+5", "1__0", "_1", "0x", "1e-400", "4.9e-324"])), "true", "nil"])

def anyv(d=0):
    c = random.random()
    if c < 0.3: return q(word())
    if c < 0.55: return num()
    if c < 0.75 and d < 2: return "(list" + "".join(" " + anyv(d+1) for _ in range(random.randint(0, 4))) + ")"
    if c < 0.9 and d < 2: return "(dict" + "".join(" %s %s" % (q(random.choice("abcd")), anyv(d+1)) for _ in range(random.randint(0, 3))) + ")"
    return random.choice(["nil", "true", "false", '""', "0", "(list)", "(dict)"])

def lst(): return "(list" + "".join(" " + anyv(1) for _ in range(random.randint(0, 5))) + ")"

def dct(d=0): return "(dict" + "".join(" %s %s" % (q(random.choice("abcd")), dct(d+1) if d < 2 and random.random() < 0.3 else anyv(2)) for _ in range(random.randint(0, 3))) + ")"
S = lambda: q(word())
I = lambda: str(ri())
SIG = {
 "trim": [S], "upper": [S], "lower": [S], "title": [S], "untitle": [S], "substr": [I, I, S], "repeat": [I, S],
 "trimAll": [S, S], "trimSuffix": [S, S], "trimPrefix": [S, S], "nospace": [S], "initials": [S], "swapcase": [S],
 "snakecase": [S], "camelcase": [S], "kebabcase": [S], "wrap": [I, S], "wrapWith": [I, S, S], "contains": [S, S],
 "hasPrefix": [S, S], "hasSuffix": [S, S], "quote": [anyv, anyv], "squote": [anyv, anyv], "cat": [anyv, anyv, anyv],
 "indent": [I, S], "nindent": [I, S], "replace": [S, S, S], "plural": [S, S, I], "toString": [anyv],
 "abbrev": [I, S], "abbrevboth": [I, I, S], "trunc": [I, S],
 "atoi": [S], "int64": [anyv], "int": [anyv], "float64": [anyv], "seq": [I, I], "toDecimal": [anyv],
 "split": [S, S], "splitList": [S, S], "splitn": [S, I, S], "toStrings": [anyv], "until": [I], "untilStep": [I, I, I],
 "add1": [anyv], "add": [anyv, anyv], "sub": [anyv, anyv], "div": [anyv, anyv], "mod": [anyv, anyv], "mul": [anyv, anyv, anyv],
 "add1f": [num], "addf": [num, num], "subf": [num, num], "divf": [num, num], "mulf": [num, num], "biggest": [anyv, anyv], "max": [anyv, anyv],
 "min": [anyv, anyv], "maxf": [num, num], "minf": [num, num], "ceil": [num], "floor": [num], "round": [num, I],
 "join": [S, anyv], "sortAlpha": [anyv], "default": [anyv, anyv], "empty": [anyv], "coalesce": [anyv, anyv, anyv], "all": [anyv, anyv], "any": [anyv, anyv],
 "compact": [lst], "mustCompact": [anyv], "fromJson": [lambda: q(random.choice(['{"a":1}', '[1,2', '"x"', '1e5', 'tru', '{"a":[1,{"b":null}]}', '[1,]', ' -0.5 ', rs(4)]))],
 "toJson": [anyv], "toPrettyJson": [anyv], "toRawJson": [anyv], "mustFromJson": [lambda: q(random.choice(['{"a":1}', '[1,2', '"\\u00e9"', '01', '{"a" 1}', rs(3)]))],
 "ternary": [anyv, anyv, lambda: random.choice(["true", "false"])], "deepCopy": [anyv],
 "typeOf": [anyv], "typeIs": [lambda: q(random.choice(["int", "string", "[]interface {}", "float64"])), anyv], "typeIsLike": [lambda: q("int"), anyv], "kindOf": [anyv], "kindIs": [lambda: q(random.choice(["int", "slice", "map", "string"])), anyv], "deepEqual": [anyv, anyv],
 "base": [S], "dir": [S], "clean": [S], "ext": [S], "isAbs": [S],
 "list": [anyv, anyv], "dict": [anyv, anyv, anyv], "get": [dct, lambda: q(random.choice("abz"))], "hasKey": [dct, lambda: q(random.choice("abz"))],
 "pluck": [lambda: q("a"), dct, dct], "pick": [dct, lambda: q("a"), lambda: q("b")], "omit": [dct, lambda: q("a")],
 "merge": [dct, dct, dct], "mergeOverwrite": [dct, dct], "mustMerge": [dct, dct], "values": [lambda: '(dict "a" %s)' % anyv()], "keys": [lambda: '(dict "a" 1)'],
 "append": [anyv, anyv], "prepend": [anyv, anyv], "first": [anyv], "rest": [anyv], "last": [anyv], "initial": [anyv], "reverse": [anyv],
 "uniq": [lst], "without": [lst, anyv], "has": [anyv, anyv], "slice": [anyv, I, I], "concat": [lst, lst], "dig": [lambda: q("a"), lambda: q("b"), anyv, dct], "chunk": [I, anyv],
 "mustChunk": [I, lst], "mustSlice": [lst, I], "mustUniq": [anyv], "mustHas": [anyv, anyv], "mustFirst": [anyv], "mustWithout": [anyv, anyv],
}
# Unicode blocks for the text functions' strings.
blocks = [(0x20, 0x7e), (0xa0, 0x24f), (0x370, 0x3ff), (0x400, 0x4ff), (0x1e00, 0x1fff), (0x2000, 0x206f), (0x2100, 0x218f), (0x2460, 0x24ff), (0x3000, 0x303f), (0x4e00, 0x4e20), (0xff00, 0xff60), (0x1f600, 0x1f610), (0x660, 0x669), (0x300, 0x36f), (0x10400, 0x1044f), (0x1c4, 0x1cc)]

def uch():
    lo, hi = random.choice(blocks)
    c = random.randint(lo, hi)
    return chr(0x41 if 0xD800 <= c <= 0xDFFF else c)


def ustr():
    return q("".join(random.choice([uch(), uch(), " ", "_", "-", "A", "a", "1"])
                     for _ in range(random.randint(0, 14))))


TEXT = ["upper", "lower", "title", "untitle", "swapcase", "snakecase", "kebabcase", "camelcase",
        "initials", "nospace", "trim", "toJson", "toRawJson", "quote"]
VARIADIC = ("quote", "squote", "cat", "add", "mul", "list", "dict", "coalesce", "all", "any",
            "max", "min", "addf", "mulf")


def case():
    if random.random() < 0.3:
        f, args = random.choice(TEXT), [ustr()]
    else:
        f = random.choice(sorted(SIG))
        args = [g() for g in SIG[f]]
        if f in VARIADIC:
            args = args[:random.randint(0, len(args))]
    return "{{ $r := %s%s }}{{ $r }}|{{ typeOf $r }}" % (f, "".join(" " + a for a in args))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    oracle, replay = sys.argv[1], sys.argv[2]
    random.seed(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "fuzz.txt")
        with open(path, "w") as f:
            for i in range(count):
                f.write("=== case: %d\n--- template\n%s\n--- output\n\n" % (i, case()))
        subprocess.run([REGEN, path], check=True, env=dict(os.environ, ORACLE=oracle))
        sys.exit(subprocess.run([replay, d]).returncode)


if __name__ == "__main__":
    main()
