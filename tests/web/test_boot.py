"""The boot-asset view's answer to "can a node boot now?": what stands in the way until
the files are there, the boot listener serves and dnsmasq's file is written."""

import unittest

import harness


class BootReady(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_ready_once_files_and_dnsmasq_are_there(self):
        # Another loopback address than the API's, so the two ports can never meet.
        boot = harness.free_port()
        config = harness.COMPLETE_YAML.replace("192.168.8.50", "127.0.0.2").replace(
            "    host: 127.0.0.1\n", "    host: 127.0.0.1\n    boot:\n        listen: 127.0.0.2:%d\n" % boot, 1)
        self.start(config=config, peer=True)
        self.open("#assets")
        self.wait_text("#boot-ready.warn", "Not yet")
        self.wait_text("#boot-checks", "Boot files are missing")
        self.wait_text("#boot-checks", "Boot listener: serving on 127.0.0.2:%d." % boot)
        self.wait_text("#boot-checks", "is not written yet")
        self.wait_text("#boot-checks", "Nodes are sent to http://127.0.0.2:%d/boot.ipxe." % boot)
        self.screenshot("before")

        self.click_text("Download boot assets")
        self.confirm()
        self.wait_text("#assets-result.ok", "Boot assets downloaded.")
        self.wait_text("#boot-checks", "Boot files for amd64 are all present.")
        self.wait_text("#boot-ready.warn", "Not yet")

        self.click_text("dnsmasq", scope="nav")
        self.click_text("Restart dnsmasq")
        self.confirm()
        self.wait_text("#view-dnsmasq .msg.ok", "restarted")
        self.find("nav a[data-view=assets]").click()
        self.wait_text("#boot-ready.ok", "Yes: a node on this network can boot now.")
        self.wait_text("#boot-checks", "is written and up to date")
        self.assertEqual(len(self.finds("#boot-checks li.missing")), 0)


class BootBlockedPhone(harness.BrowserTest):
    size = harness.PHONE
    scheme = "dark"

    def test_listener_that_cannot_bind_is_named(self):
        # The configured DNS address is not this machine's: port 80 on it cannot be had.
        self.start()
        self.open("#assets")
        self.wait_text("#boot-ready.warn", "Not yet")
        self.wait_text("#boot-checks", "Boot listener: not serving (listen tcp 192.168.8.50:80: bind:")
        self.assertLessEqual(self.page_width(), 360)


if __name__ == "__main__":
    unittest.main()
