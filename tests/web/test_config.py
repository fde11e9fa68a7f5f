"""The configuration form: create (POST), the browser's own checks, update (PUT) and the
dnsmasq preview that follows it."""

import json
import os
import unittest
import urllib.request

import harness
from selenium.webdriver.common.keys import Keys

VALUES = {
    "cloud-domain": "lab.example",
    "cloud-internalDomain": "int.lab.example",
    "cloud-dns-ip": "10.1.0.2",
    "cloud-router-ip": "10.1.0.1",
    "cloud-dhcpRange": "10.1.0.100,10.1.0.150",
    "cloud-dnsmasq-interface": "enp3s0",
    "cluster-endpointIp": "10.1.0.20",
    "cluster-nodes-talos-version": "v1.9.0",
}


class Unconfigured:
    """A server whose configuration file is gone: it listens where the file said."""

    def start_unconfigured(self):
        server = self.start(config=harness.LISTEN_ONLY_YAML)
        os.remove(server.config_path)
        self.open("#config")
        self.wait_text("#view-config .mode", "no configuration yet")
        return server


class Create(Unconfigured, harness.BrowserTest):
    size = harness.PHONE
    scheme = "light"

    def test_form_creates_configuration(self):
        server = self.start_unconfigured()
        for field, value in VALUES.items():
            self.fill("#f-" + field, value)  # typed, as a person does
        self.fill("#f-ostracloud-completedPhases", "scaffold\nnetwork")
        self.click_text("Create configuration")
        self.wait_text("#view-config .msg", "Configuration created.")
        text = server.read(server.config_path)
        for value in VALUES.values():
            self.assertIn(value, text)
        self.assertIn("- scaffold", text)
        posts = [r for r in self.network() if r["method"] in ("POST", "PUT")]
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in posts], [("POST", "/api/v1/config", 200)])
        # The server now has a complete configuration: the next save is an update.
        self.wait_text("#view-config button[type=submit]", "Save changes")



    def test_conflict_keeps_what_was_typed(self):
        server = self.start_unconfigured()
        self.expect_failure("POST", "/api/v1/config", 409)
        self.fill_all({"#f-" + field: value for field, value in VALUES.items()})
        # Someone else creates the configuration while this form is open.
        other = json.dumps({"cloud": {"domain": "other.example", "dns": {"ip": "10.9.9.9"}},
                            "cluster": {"nodes": {"talos": {"version": "v1.8.0"}}}}).encode()
        urllib.request.urlopen(urllib.request.Request(server.url + "/api/v1/config", other, method="POST"))
        self.click_text("Create configuration")
        self.wait_text("#view-config .msg.error", "(409): Configuration already exists. Use PUT to update.")
        self.wait_text("#view-config button[type=submit]", "Save changes")
        self.assertEqual(self.find("#f-cloud-domain").get_property("value"), "lab.example")
        self.assertIn("other.example", server.read(server.config_path))


class Blocked(Unconfigured, harness.BrowserTest):
    size = harness.PHONE
    scheme = "dark"

    def test_bad_address_blocks_sending(self):
        server = self.start_unconfigured()
        self.fill_all({"#f-" + field: value for field, value in VALUES.items()})
        cases = [  # field, bad value, words of the message shown beside it
            ("cloud-dns-ip", "192.168.1.300", "IPv4 address"),
            ("cloud-dhcpRange", "10.1.0.150,10.1.0.100", "must not come after"),
            ("cluster-nodes-talos-version", "1.9", "Talos version"),
        ]
        for field, bad, words in cases:
            with self.subTest(field=field):
                good = VALUES[field]
                self.fill("#f-" + field, bad).send_keys(Keys.ENTER)  # the keyboard's way to submit
                self.wait_text("#f-%s-err" % field, words)
                self.assertEqual(self.find("#f-" + field).get_attribute("aria-invalid"), "true")
                self.assertEqual(self.browser.switch_to.active_element, self.find("#f-" + field))
                self.assertIn("Nothing was sent", self.find("#view-config .msg").text)
                self.fill("#f-" + field, good)
        self.fill("#f-cloud-dns-ip", "192.168.1.300")
        self.click_text("Create configuration")
        self.assertFalse(os.path.exists(server.config_path))
        self.assertEqual([r for r in self.network() if r["method"] != "GET"], [])
        self.assertLessEqual(self.page_width(), 360)


class KeepsListenAddress(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_form_never_changes_where_the_server_listens(self):
        # An incomplete file that names where to listen: creating from the form keeps it.
        server = self.start(config=harness.LISTEN_ONLY_YAML)
        listen = "port: %d\n    host: 127.0.0.1\n" % server.port
        self.open("#config")
        self.wait_text("#view-config .mode", "incomplete configuration")
        self.wait_text("#listen-address", "Not known until the configuration is complete")
        self.fill_all({"#f-" + field: value for field, value in VALUES.items()})
        self.click_text("Create configuration")
        self.wait_text("#view-config .msg.ok", "Configuration created.")
        self.assertIn(listen, server.read(server.config_path))

        # Shown, not editable; an update keeps it too.
        self.wait_text("#listen-address", "Listens on 127.0.0.1:%d" % server.port)
        # Of the server section only the boot listener is a field.
        names = [e.get_attribute("name") for e in self.finds("#view-config input[name^='server.']")]
        self.assertEqual(names, ["server.boot.listen"])
        self.fill("#f-cloud-domain", "moved.example")
        self.fill("#f-server-boot-listen", "127.0.0.1:8080")
        self.click_text("Save changes")
        self.wait_text("#view-config .msg.ok", "Configuration updated")
        text = server.read(server.config_path)
        self.assertIn("domain: moved.example", text)
        self.assertIn(listen, text)
        self.assertIn("    boot:\n        listen: 127.0.0.1:8080\n", text)
        self.screenshot()


class Update(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "dark"

    def test_edit_updates_and_preview_follows(self):
        server = self.start()
        self.open("#config")
        self.wait(lambda d: self.find("#f-cloud-domain").get_attribute("value") == "home.example")
        self.wait_text("#view-config button[type=submit]", "Save changes")
        self.fill("#f-cloud-domain", "new.example")
        self.fill("#f-cloud-dhcpRange", "192.168.8.10,192.168.8.20")
        self.click_text("Save changes")
        self.wait_text("#view-config .msg", "Configuration updated")
        self.screenshot("saved")
        self.assertIn("domain: new.example", server.read(server.config_path))
        self.assertIn("local=/new.example/", server.read(".ostracloud/dnsmasq.conf"))
        self.click_text("dnsmasq", scope="nav")
        self.wait_text("#dnsmasq-preview", "address=/new.example/192.168.8.30")
        self.assertIn("dhcp-range=192.168.8.10,192.168.8.20,12h", self.find("#dnsmasq-preview").text)
        methods = [(r["method"], r["path"]) for r in self.network() if r["method"] != "GET"]
        self.assertEqual(methods, [("PUT", "/api/v1/config")])


if __name__ == "__main__":
    unittest.main()
