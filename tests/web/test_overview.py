"""The first page load: health, configuration state, the request and size budgets, and
server text shown as text."""

import os
import unittest

import harness

class FirstLoad(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_first_load_not_configured(self):
        server = self.start(config=harness.LISTEN_ONLY_YAML)
        # The file gave the listen address; without it the server has no configuration to read.
        os.remove(server.config_path)
        self.open()
        self.wait_text("#view-overview .state", "Not configured")
        self.wait_text("#view-overview dl", "healthy")
        self.wait_text("#view-overview", "1.0.0")
        self.assertIn("Create the configuration", self.find("#view-overview").text)
        requests = self.network()
        paths = sorted(r["path"] for r in requests)
        self.assertLessEqual(len(requests), 11, paths)
        for path in ("/", "/api/v1/health", "/api/status", "/api/v1/config", "/api/v1/dnsmasq/status"):
            self.assertIn(path, paths)


class PhoneOverview(harness.BrowserTest):
    size = harness.PHONE
    scheme = "dark"

    def test_overview_configured_phone(self):
        # Markup in a value must come out as the same characters, never as elements.
        markup = "<img src=x id=injected>.example"
        self.start(config=harness.COMPLETE_YAML.replace("home.example", '"%s"' % markup))
        self.open()
        self.wait_text("#view-overview .state", "Configured")
        self.wait_text("#view-overview", "Domain " + markup)
        self.assertEqual(self.finds("#injected"), [])
        self.assertLessEqual(self.page_width(), 360)
        # The uptime counts on between heartbeats.
        first = self.find("#view-overview dl").text
        self.wait(lambda d: self.find("#view-overview dl").text != first)


class Budget(unittest.TestCase):
    def test_front_end_under_100_kib(self):
        total = sum(os.path.getsize(os.path.join(root, f))
                    for root, _, files in os.walk(harness.WEB_DIR) for f in files)
        self.assertLess(total, 100 * 1024)


if __name__ == "__main__":
    unittest.main()
