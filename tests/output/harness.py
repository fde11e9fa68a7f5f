"""A scratch project with recording fakes first on PATH, and ostra run inside it."""

import json
import os
import shutil
import subprocess
import tempfile

import jsonschema

OSTRA = os.environ.get("OSTRA_BINARY", "")
SCHEMA_DIR = os.environ.get("OSTRA_SCHEMA_DIR", "")


class Project:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ostra-output-")
        self.home = os.path.join(self.root, "project")
        self.bin = os.path.join(self.root, "bin")
        self.install = os.path.join(self.root, "install")
        os.makedirs(self.home)
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.install, "apps"))
        os.makedirs(os.path.join(self.install, "bin"))
        assert self.run("setup", "scaffold").returncode == 0

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, rel, text, base=None):
        path = os.path.join(base or self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def fake(self, name, body):
        path = self.write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", base=self.bin)
        os.chmod(path, 0o755)

    def run(self, *args, env=None):
        environment = {"PATH": self.bin, "HOME": self.root, "OC_ROOT": self.install, "NO_COLOR": "1"}
        environment.update(env or {})
        return subprocess.run([OSTRA, *args], cwd=self.home, env=environment, capture_output=True,
                              text=True, timeout=60)


def validator(name):
    """A validator of the shipped schema name, resolving its references beside it."""
    with open(os.path.join(SCHEMA_DIR, name)) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    resolver = jsonschema.RefResolver(base_uri="file://" + os.path.dirname(os.path.join(SCHEMA_DIR, name)) + "/",
                                      referrer=schema)
    return jsonschema.Draft202012Validator(schema, resolver=resolver,
                                           format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)


def jq(expression, text):
    """jq -e's verdict on the document."""
    return subprocess.run(["jq", "-e", expression], input=text, capture_output=True, text=True).returncode == 0
