#!/usr/bin/env python3
"""Kill rounds for the writers of application trees; not part of ctest (they take minutes).

    tests/hostile/tree_soak.py [BUILD_DIR]

Each writer is started and killed with SIGKILL at a random moment within the time a whole
run takes, round after round, on a template of SOAK_TREE_FILES files:

- `app fetch NAME --update`, each round of the other template than the one cached: the
  cache must hold the old tree or the new one after every round, whole.
- `app add NAME` into a project without it: apps/NAME must be absent or whole; a tree whose
  settings the kill prevented is counted apart (the next add completes it).
- `app deploy NAME` (kubectl a fake) after the settings changed: the rendered copy must be
  the old one or the new one, whole.

Each writer then runs once more to its end; after that no half tree and no temporary tree
(".NAME.partial-*") may be left anywhere. Prints the counts per writer; exits 1 on a half
tree or a stale temporary. SOAK_ROUNDS (default 100) and SOAK_TREE_FILES (default 12000)
change the defaults.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build"))
OSTRA = os.path.join(build, "bin/ostra")
ROUNDS = int(os.environ.get("SOAK_ROUNDS", 100))
FILES = int(os.environ.get("SOAK_TREE_FILES", 12000))
NAME = "postgresql"  # a name the built-in catalogue knows, so add finds its description

scratch = tempfile.mkdtemp(prefix="ostra-tree-soak-")
root = os.path.join(scratch, "root")
home = os.path.join(scratch, "home")
bindir = os.path.join(scratch, "bin")
env = dict(os.environ, OC_ROOT=root, OC_HOME=home, PATH=bindir + ":" + os.environ.get("PATH", ""))
cache = os.path.join(home, ".ostracloud/cache/apps", NAME)
added = os.path.join(home, "apps", NAME)
rendered = os.path.join(home, ".ostracloud/processed", NAME)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def template(tag):
    """A template of the installation: FILES files that each say tag, rendered or not. Two are
    made once; the installation's NAME is a link to the one in use."""
    source = os.path.join(root, "apps", "%s.%s" % (NAME, tag))
    write(os.path.join(source, "manifest.yaml"), "name: %s\nversion: '1'\ndescription: soak\n" % NAME)
    write(os.path.join(source, "kustomization.yaml"), "resources: []\n")
    for i in range(FILES):
        # The .yaml files are templates: deploy renders the tag from the settings.
        text = "tag: {{ .config.apps.%s.tag }}\n" % NAME if i % 2 else tag + "\n"
        write(os.path.join(source, "d%02d" % (i % 50), "f%05d.%s" % (i, "yaml" if i % 2 else "txt")), text)


def use(tag):
    link = os.path.join(root, "apps", NAME)
    os.symlink("%s.%s" % (NAME, tag), link + ".tmp")
    os.replace(link + ".tmp", link)


def config(tag, with_app=True):
    text = "apps:\n    %s:\n        enabled: true\n        tag: %s\n" % (NAME, tag) if with_app else "cluster:\n    name: soak\n"
    write(os.path.join(home, "config.yaml"), text)


def state(tree, kind):
    """old / new / none / half for a tree; kind says what its files hold."""
    if not os.path.lexists(tree):
        return "none"
    tags = {"old": 0, "new": 0}
    total = 0
    for dirpath, _, names in os.walk(tree):
        for n in names:
            if not n.startswith("f"):
                continue
            total += 1
            with open(os.path.join(dirpath, n)) as f:
                text = f.read()
            for tag in tags:
                if n.endswith(".yaml"):
                    expected = "tag: %s\n" % tag if kind == "rendered" else "tag: {{ .config.apps.%s.tag }}\n" % NAME
                else:
                    # Copied as they are; a rendered copy is of the last template, "new".
                    expected = ("new" if kind == "rendered" else tag) + "\n"
                if text == expected:
                    tags[tag] += 1
    for tag, count in tags.items():
        if count == FILES and total == FILES:
            return tag
    return "half"


def partials():
    found = []
    for d in (os.path.dirname(cache), os.path.dirname(added), os.path.dirname(rendered)):
        if os.path.isdir(d):
            found += [os.path.join(d, n) for n in os.listdir(d) if ".partial-" in n]
    return found


def run(*args, check=True):
    r = subprocess.run([OSTRA, *args], cwd=home, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        sys.exit("ostra %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.returncode


def timed(*args):
    start = time.monotonic()
    run(*args)
    return time.monotonic() - start


def kill_during(args, window):
    p = subprocess.Popen([OSTRA, *args], cwd=home, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(random.uniform(0, window))
    p.send_signal(signal.SIGKILL)
    p.wait()


def settings_present():
    with open(os.path.join(home, "config.yaml")) as f:
        return ("%s:" % NAME) in f.read()


def main():
    os.makedirs(os.path.join(home, ".ostracloud/cache"))
    os.makedirs(os.path.join(home, "apps"))
    os.makedirs(os.path.join(root, "bin"))
    write(os.path.join(home, "secrets.yaml"), "")
    write(os.path.join(bindir, "kubectl"), "#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(bindir, "kubectl"), 0o755)
    failures = []
    results = {}

    # fetch --update: each round fetches the other template than the one cached; the cache
    # must then hold the one it held or the other, whole.
    template("old")
    template("new")
    use("old")
    run("app", "fetch", NAME)
    window = timed("app", "fetch", NAME, "--update")
    counts = {}
    current = "old"
    for _ in range(ROUNDS):
        target = "new" if current == "old" else "old"
        use(target)
        kill_during(["app", "fetch", NAME, "--update"], window)
        s = state(cache, "template")
        # Counted as the old tree (the one there before) or the new one (the one fetched).
        label = {current: "old", target: "new"}.get(s, s)
        counts[label] = counts.get(label, 0) + 1
        if s not in ("old", "new"):
            run("app", "fetch", NAME, "--update")
        current = s if s in ("old", "new") else target
    use("new")
    run("app", "fetch", NAME, "--update")
    results["fetch --update"] = (counts, state(cache, "template"))

    # add: the new template cached, the project without the application.
    config("old", with_app=False)
    window = timed("app", "add", NAME)
    counts = {}
    for _ in range(ROUNDS):
        shutil.rmtree(added, ignore_errors=True)
        config("old", with_app=False)
        kill_during(["app", "add", NAME], window)
        s = state(added, "template")
        s = {"none": "old", "new": "new" if settings_present() else "tree without settings"}.get(s, s)
        counts[s] = counts.get(s, 0) + 1
    run("app", "add", NAME)
    after = state(added, "template")
    if not settings_present():
        after = "tree without settings"
    results["add"] = (counts, after)

    # deploy: each round renders with the other tag than the copy there.
    config("old")
    run("app", "deploy", NAME)
    window = timed("app", "deploy", NAME)
    counts = {}
    current = "old"
    for _ in range(ROUNDS):
        target = "new" if current == "old" else "old"
        config(target)
        kill_during(["app", "deploy", NAME], window)
        s = state(rendered, "rendered")
        label = {current: "old", target: "new"}.get(s, s)
        counts[label] = counts.get(label, 0) + 1
        if s not in ("old", "new"):
            run("app", "deploy", NAME)
        current = s if s in ("old", "new") else target
    config("new")
    run("app", "deploy", NAME)
    results["deploy"] = (counts, state(rendered, "rendered"))

    for writer, (counts, after) in results.items():
        line = ", ".join("%s %d" % (k, counts[k]) for k in sorted(counts))
        print("%-15s %d kills: %s; after the next run: %s" % (writer, ROUNDS, line, after))
        if counts.get("half") or counts.get("none") or after != "new":
            failures.append(writer)
    left = partials()
    print("temporary trees left after the next runs: %d" % len(left), flush=True)
    if left:
        failures.append("stale temporaries: " + ", ".join(left))
    shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        sys.exit("FAILED: " + "; ".join(failures))
    print("OK")


if __name__ == "__main__":
    main()
