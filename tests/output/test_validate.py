"""ostra config validate: exact findings for a table of fixtures, and the same verdict and
instance paths as python3-jsonschema for the schema's own rules."""

import json
import os
import unittest

import jsonschema

from harness import SCHEMA_DIR, Project, jq, validator

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "validate")
# Debian's jsonschema has no hostname checker, and its email check is only "has an @":
# those findings are held to the fixture table alone.
NOT_COMPARED = {"hostnames"}


def dot_path(parts):
    out = ""
    for p in parts:
        out += "[%d]" % p if isinstance(p, int) else ("." if out else "") + p
    return out


class Validate(unittest.TestCase):
    def setUp(self):
        self.p = Project()

    def tearDown(self):
        self.p.close()

    def fixtures(self):
        return sorted(f[:-5] for f in os.listdir(FIXTURES) if f.endswith(".yaml"))

    def use(self, name):
        with open(os.path.join(FIXTURES, name + ".yaml")) as f:
            self.p.write("config.yaml", f.read())

    def test_findings_of_each_fixture(self):
        for name in self.fixtures():
            with self.subTest(fixture=name):
                self.use(name)
                out = self.p.run("config", "validate")
                got = out.stderr + out.stdout + "exit %d\n" % out.returncode
                expected_path = os.path.join(FIXTURES, name + ".expected")
                if os.environ.get("OSTRA_UPDATE_GOLDEN"):
                    with open(expected_path, "w") as f:
                        f.write(got)
                with open(expected_path) as f:
                    self.assertEqual(got, f.read())
                doc = self.p.run("config", "validate", "-o", "json")
                self.assertEqual(doc.returncode, out.returncode)
                findings = json.loads(doc.stdout)
                validator("output/config-validate.schema.json").validate(findings)
                errors = any(f["severity"] == "error" for f in findings["findings"])
                self.assertEqual(errors, out.returncode == 1)
                self.assertTrue(jq('.findings | all(.line == null or .line >= 1)', doc.stdout))

    def test_same_verdict_and_paths_as_python_jsonschema(self):
        reference = validator("config.schema.json")
        for name in self.fixtures():
            if name in NOT_COMPARED:
                continue
            with self.subTest(fixture=name):
                self.use(name)
                # The document as ostra reads it, so both judge the same values.
                as_json = self.run_with_input(["template", "compile"], "{{ mustToRawJson .config }}")
                document = json.loads(as_json)
                theirs = sorted({dot_path(e.absolute_path) for e in reference.iter_errors(document)})
                out = self.p.run("config", "validate", "--strict", "-o", "json")
                ours = set()
                for f in json.loads(out.stdout)["findings"]:
                    if f["kind"] == "schema":
                        ours.add(f["path"])
                    elif f["kind"] == "unknown_key":
                        # jsonschema reports an unexpected key at the mapping that holds it.
                        ours.add(f["path"].rsplit(".", 1)[0] if "." in f["path"] else "")
                self.assertEqual(sorted(ours), theirs)

    def run_with_input(self, args, text):
        import subprocess
        from harness import OSTRA
        env = {"PATH": self.p.bin, "HOME": self.p.root, "OC_ROOT": self.p.install, "NO_COLOR": "1"}
        out = subprocess.run([OSTRA, *args], cwd=self.p.home, env=env, input=text, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def test_shipped_schema_is_draft_2020_12_and_printed_as_shipped(self):
        with open(os.path.join(SCHEMA_DIR, "config.schema.json")) as f:
            shipped = f.read()
        schema = json.loads(shipped)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.assertEqual(schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
        self.assertEqual(self.p.run("config", "schema").stdout, shipped)

    def test_required_secrets_of_added_apps(self):
        self.p.write("config.yaml", "apps:\n  web:\n    enabled: true\n  off:\n    enabled: false\n")
        self.p.write("secrets.yaml", "web:\n  password: hunter2\n")
        self.p.write("apps/web/manifest.yaml", "name: web\nrequiredSecrets: [web.password, web.apiKey]\n")
        self.p.write("apps/off/manifest.yaml", "name: off\nrequiredSecrets: [off.token]\n")
        self.p.write("apps/plain/manifest.yaml", "name: plain\n")
        out = self.p.run("config", "validate")
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr,
                         'ERROR: apps.web: required secret "web.apiKey" of web is not in secrets.yaml (config.yaml:2)\n'
                         'hint: ostra secret set web.apiKey <value>\n'
                         'WARNING: apps.off: required secret "off.token" of off is not in secrets.yaml (config.yaml:4)\n'
                         'hint: ostra secret set off.token <value>\n'
                         'ERROR: config.yaml: 1 error, 1 warning\n')
        self.assertNotIn("hunter2", out.stdout + out.stderr)
        self.p.run("secret", "set", "web.apiKey", "k")
        self.assertEqual(self.p.run("config", "validate").returncode, 0)

    def test_deep_documents_and_recursive_schemas_stay_bounded(self):
        # Deep nesting where the schema allows anything: valid, and its JSON stays small.
        self.p.write("config.yaml", "apps:\n  deep:\n    x: " + "[" * 5000 + "]" * 5000 + "\n")
        out = self.p.run("config", "validate")
        self.assertEqual(out.returncode, 0, out.stderr)
        as_json = self.p.run("config", "get", "apps", "-o", "json")
        self.assertEqual(as_json.returncode, 0)
        self.assertLess(len(as_json.stdout), 100000)
        # A schema that recurses with the document ends at its depth bound with one finding.
        self.p.write("schema/config.schema.json", '{"type": "object", "additionalProperties": {"$ref": "#"}}',
                     base=self.p.install)
        self.p.write("config.yaml", "".join("  " * i + "k%d:\n" % i for i in range(2000)) + "  " * 2000 + "x: 1\n")
        out = self.p.run("config", "validate", "-o", "json")
        self.assertEqual(out.returncode, 1)
        findings = json.loads(out.stdout)["findings"]
        self.assertEqual([f["message"] for f in findings], ["the schema nests too deeply here"])
        self.assertEqual(findings[0]["line"], findings[0]["path"].count(".") + 1)

    def test_a_broken_installation_schema_is_a_clear_error(self):
        path = os.path.join(self.p.install, "schema", "config.schema.json")
        for text, reason in (
            ("[1", "the schema is not valid JSON"),
            ('{"properties": {"a": {"$ref": "#/$defs/none"}}}', '$ref \\"#/$defs/none\\" does not name a part of this schema'),
            ('{"properties": {"a": {"pattern": "(("}}}', 'pattern \\"((\\": missing )'),
            ('{"const": ' + "[" * 5000 + "]" * 5000 + "}", "the schema nests too deeply"),
        ):
            with self.subTest(schema=text[:40]):
                self.p.write("schema/config.schema.json", text, base=self.p.install)
                out = self.p.run("config", "validate", "-o", "json")
                self.assertEqual(out.returncode, 1)
                self.assertEqual(out.stdout, "")
                self.assertIn("reading the configuration schema " + path + ": " + reason, out.stderr)

    def test_the_installations_schema_wins(self):
        # Every keyword of the subset, judged by both validators on a table of documents.
        schema = {
            "$schema": "https://json-schema.org/draft/2020-12/schema",
            "type": "object",
            "properties": {
                "n": {"type": "integer", "minimum": 1, "maximum": 5},
                "f": {"type": "number", "maximum": 1.5},
                "l": {"type": "array", "minItems": 2, "uniqueItems": True, "items": {"$ref": "#/$defs/small"}},
                "c": {"const": "fixed"},
                "o": {"oneOf": [{"type": "string"}, {"type": "integer"}, {"type": "number"}]},
                "a": {"anyOf": [{"type": "boolean"}, {"pattern": "^[a-z]+$", "type": "string"}]},
                "e": {"enum": [1, "two", None]},
                "never": False,
                "v6": {"type": "string", "format": "ipv6"},
                "tree": {"$ref": "#"},
            },
            "required": ["n"],
            "additionalProperties": {"type": "string"},
            "$defs": {"small": {"type": "integer", "maximum": 9}},
        }
        self.p.write("schema/config.schema.json", json.dumps(schema), base=self.p.install)
        self.assertEqual(json.loads(self.p.run("config", "schema").stdout), schema)
        reference = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
        cases = [
            "n: 3\n",
            "n: 0\nf: 2.5\n",
            "n: 3.0\n",
            "n: 6\nl: [1]\n",
            "n: 1\nl: [1, 1, 10]\n",
            "n: 1\nc: fixed\no: 2.5\n",
            "n: 1\nc: other\no: 2\n",
            "n: 1\na: ABC\ne: three\n",
            "n: 1\na: true\ne: null\n",
            "n: 1\nnever: 1\nextra: 5\nother: text\n",
            "n: 1\nv6: 'fd00::1'\ntree: {n: 2, tree: {l: [3, 4]}}\n",
            "n: 1\nv6: 10.0.0.1\ntree: {tree: {n: x}}\n",
            "l: [a, b]\n",
        ]
        for text in cases:
            with self.subTest(document=text):
                self.p.write("config.yaml", text)
                document = json.loads(self.run_with_input(["template", "compile"], "{{ mustToRawJson .config }}"))
                theirs = sorted({dot_path(e.absolute_path) for e in reference.iter_errors(document)})
                out = self.p.run("config", "validate", "--strict", "-o", "json")
                ours = sorted({f["path"] for f in json.loads(out.stdout)["findings"]})
                self.assertEqual(ours, theirs)
                self.assertEqual(out.returncode, 1 if theirs else 0)


if __name__ == "__main__":
    unittest.main()
