"""-o json|yaml: one document on standard output, in the documented shape."""

import json
import os
import unittest

import yaml

from harness import Project, jq, validator

HERE = os.path.dirname(os.path.abspath(__file__))

NODES = {"items": [
    {"metadata": {"name": "cp1", "labels": {"node-role.kubernetes.io/control-plane": ""}},
     "status": {"conditions": [{"type": "Ready", "status": "True"}],
                "addresses": [{"type": "InternalIP", "address": "10.0.0.1"}, {"type": "Hostname", "address": "cp1"}],
                "nodeInfo": {"kubeletVersion": "v1.32.0", "osImage": "Talos (v1.9.5)"}}},
    {"metadata": {"name": "w1"}, "status": {"conditions": [{"type": "Ready", "status": "False"}]}},
]}


class Documents(unittest.TestCase):
    def setUp(self):
        self.p = Project()
        self.p.fake("kubectl", 'case "$*" in\n'
                               '  "get nodes -o json") cat <<\'EOF\'\n' + json.dumps(NODES) + '\nEOF\n;;\n'
                               '  *) echo "kubectl: not scripted" >&2; exit 1;;\nesac')
        self.p.run("config", "set", "cluster.name", "home")
        self.p.run("config", "set", "cluster.nmae", "typo")
        self.p.run("config", "set", "cluster.nodes", "[{ip: 10.0.0.1, role: controlplane}, {ip: 10.0.0.2}]")
        self.p.run("secret", "set", "db.password", "correct horse")
        for name, version, installed in (("web", "1.2.0", True), ("db", "16.1", False)):
            manifest = ("name: %s\nversion: '%s'\ndescription: The %s app\ninstall: true\n" % (name, version, name) +
                        ("requires:\n  - name: db\n" if name == "web" else "icon: https://x/db.svg\n"))
            self.p.write("apps/%s/manifest.yaml" % name, manifest, base=self.p.install)
            if installed:
                self.p.write("apps/%s/manifest.yaml" % name, manifest.replace(version, "1.1.0"))

    def tearDown(self):
        self.p.close()

    def placeholders(self, text):
        return text.replace(self.p.install, "$INSTALL").replace(self.p.home, "$PROJECT")

    def document(self, args, schema, golden, checks):
        """Runs args with -o json and -o yaml: the same one document, valid, and as golden holds it."""
        out = self.p.run(*args, "-o", "json")
        self.assertEqual(out.returncode, 0, out.stderr)
        doc = json.loads(out.stdout)  # one document and nothing else
        validator("output/" + schema).validate(doc)
        for expression in checks:
            self.assertTrue(jq(expression, out.stdout), expression)
        golden_path = os.path.join(HERE, "golden", golden)
        if os.environ.get("OSTRA_UPDATE_GOLDEN"):
            with open(golden_path, "w") as f:
                f.write(self.placeholders(out.stdout))
        with open(golden_path) as f:
            self.assertEqual(self.placeholders(out.stdout), f.read())
        as_yaml = self.p.run(*args, "-o", "yaml")
        self.assertEqual(as_yaml.returncode, 0, as_yaml.stderr)
        self.assertEqual(yaml.safe_load(as_yaml.stdout), doc)
        text = self.p.run(*args)
        self.assertEqual(text.returncode, 0)
        self.assertNotEqual(text.stdout, out.stdout)  # the text form stays the command's own
        return doc

    def test_every_shape(self):
        cases = [
            (["version"], "version.schema.json", "version.json", ['.version == "0.1.0-dev"']),
            (["config", "get", "cluster"], "value.schema.json", "config-get-cluster.json",
             ['.nodes | length == 2', '.nodes[1].ip == "10.0.0.2"', '.vip == ""']),
            (["config", "get", "cluster.nodes[0].ip"], "value.schema.json", "config-get-ip.json", ['. == "10.0.0.1"']),
            (["secret", "get", "db"], "value.schema.json", "secret-get-db.json", ['.password == "correct horse"']),
            (["app", "list"], "app-list.schema.json", "app-list.json",
             ['.total == 2', '.apps[] | select(.name == "db") | .installed == false and .installed_version == null',
              '.apps[] | select(.name == "web") | .installed == true and .installed_version == "1.1.0"',
              '.apps[] | select(.name == "web") | .icon == null and .requires == ["db"]']),
            (["cluster", "nodes", "list"], "cluster-nodes-list.schema.json", "cluster-nodes-list.json",
             ['.configured[1].role == "worker"', '.cluster.connected', '.cluster.nodes[0].roles == ["control-plane"]',
              '.cluster.nodes[1].ready == false and .cluster.nodes[1].version == null']),
            (["config", "validate"], "config-validate.schema.json", "config-validate.json",
             ['.findings | length == 1', '.findings[0] | .severity == "warning" and .kind == "unknown_key"',
              '.findings[0].line == 7 and .findings[0].path == "cluster.nmae"']),
            (["status"], "status.schema.json", "status.json",
             ['.project == .environment.oc_home', '.project_structure.config_yaml',
              '(.tools[] | select(.name == "kubectl") | .installed) and .cluster.connected',
              '.tools[] | select(.name == "talosctl") | .installed == false and .version == null']),
        ]
        for args, schema, golden, checks in cases:
            with self.subTest(args=args):
                self.document(args, schema, golden, checks)

    def test_an_empty_search_is_an_empty_list(self):
        out = self.p.run("app", "list", "--search", "nothing-like-it", "-o", "json")
        self.assertEqual(out.returncode, 0)
        self.assertEqual(json.loads(out.stdout), {"apps": [], "total": 0})
        self.assertIn("WARNING: No applications found matching criteria", out.stderr)

    def test_cluster_unreachable_is_in_the_document(self):
        self.p.fake("kubectl", "echo 'The connection to the server was refused' >&2; exit 1")
        out = self.p.run("cluster", "nodes", "list", "-o", "json")
        self.assertEqual(out.returncode, 0, out.stderr)
        doc = json.loads(out.stdout)
        validator("output/cluster-nodes-list.schema.json").validate(doc)
        self.assertFalse(doc["cluster"]["connected"])
        self.assertIn("The connection to the server was refused", doc["cluster"]["error"])
        self.assertEqual(doc["cluster"]["nodes"], [])

    def test_failures_leave_standard_output_empty(self):
        for args, message in (
            (["config", "get", "cluster.nope", "-o", "json"], "key path 'cluster.nope' not found in config file"),
            (["secret", "get", "db.nope", "-o", "yaml"], "key path 'db.nope' not found in secrets file"),
            (["status", "-o", "xml"], 'unknown output format \\"xml\\" (want text, json, yaml)'),
            (["version", "--output=JSON"], 'unknown output format \\"JSON\\" (want text, json, yaml)'),
        ):
            with self.subTest(args=args):
                out = self.p.run(*args)
                self.assertEqual(out.returncode, 1)
                self.assertEqual(out.stdout, "")
                self.assertIn(message, out.stderr)

    def test_app_list_format_keeps_its_own_shape(self):
        legacy = self.p.run("app", "list", "--format", "json")
        self.assertEqual(json.loads(legacy.stdout)["apps"][0]["installed"], "NO")
        lenient = self.p.run("app", "list", "--format", "xml")
        self.assertEqual(lenient.returncode, 0)
        self.assertIn("NAME", lenient.stdout)


if __name__ == "__main__":
    unittest.main()
