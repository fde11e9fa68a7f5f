"""The field checks of the configuration form, run in the browser as the page runs them."""

import unittest

import harness

# check, value, whether it passes
CASES = [
    ("ipv4", "192.168.8.50", True), ("ipv4", "0.0.0.0", True), ("ipv4", "255.255.255.255", True),
    ("ipv4", "256.1.1.1", False), ("ipv4", "192.168.1", False), ("ipv4", "192.168.01.1", False),
    ("ipv4", "192.168.1.1 ", False), ("ipv4", "::1", False),
    ("domain", "home.example", True), ("domain", "lan", True), ("domain", "a-b.example", True),
    ("domain", "-a.example", False), ("domain", "a..example", False), ("domain", "home.example.", False),
    ("domain", "a_b.example", False), ("domain", "10.0.0.1", False), ("domain", "x" * 64 + ".example", False),
    ("dhcpRange", "192.168.8.100,192.168.8.200", True), ("dhcpRange", "10.0.0.5, 10.0.0.5", True),
    ("dhcpRange", "192.168.8.200,192.168.8.100", False), ("dhcpRange", "192.168.8.100", False),
    ("dhcpRange", "192.168.8.100,192.168.8.200,12h", False), ("dhcpRange", "10.0.0.9,10.0.0.10", True),
    ("talosVersion", "v1.9.0", True), ("talosVersion", "v1.10.2-beta.1", True),
    ("talosVersion", "1.9.0", False), ("talosVersion", "v1.9", False), ("talosVersion", "latest", False),
    ("networkInterface", "eth0", True), ("networkInterface", "enp3s0f1.100", True),
    ("networkInterface", "a very long name", False), ("networkInterface", "x" * 16, False),
    ("listenHost", "0.0.0.0", True), ("listenHost", "[::1]", True), ("listenHost", "central.lan", True),
    ("listenHost", "::1", False), ("listenHost", "host name", False),
    ("port", "5055", True), ("port", "65535", True), ("port", "65536", False), ("port", "80a", False),
]


class Checks(harness.BrowserTest):
    def test_checks(self):
        self.start()
        self.open()
        results = self.browser.execute_async_script("""
            const [cases, done] = arguments;
            import("/checks.js").then((check) =>
              done(cases.map(([name, value]) => check[name](value) === "")));""", CASES)
        wrong = [(name, value, ok) for (name, value, ok), got in zip(CASES, results) if got != ok]
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
