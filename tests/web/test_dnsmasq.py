"""The dnsmasq view: preview, and a restart behind a confirmation, refused or done."""

import unittest

import harness


class RestartRefused(harness.BrowserTest):
    size = harness.PHONE
    scheme = "light"

    def test_refused_restart_shows_server_message(self):
        server = self.start(sudo_status=1)  # as when sudo asks for a password
        self.expect_failure("POST", "/api/v1/dnsmasq/restart", 500)
        self.open("#dnsmasq")
        self.wait_text("#dnsmasq-preview", "listen-address=192.168.8.50")
        self.click_text("Restart dnsmasq")
        self.confirm()
        self.wait_text("#view-dnsmasq .msg.error", "(500): Failed to restart dnsmasq service")
        # The reason, whole, under the message.
        reason = "failed to restart dnsmasq: exit status 1: sudo: a terminal is required to read the password"
        self.wait_text("#view-dnsmasq .msg.error .detail", reason)
        self.assertTrue(self.find("#view-dnsmasq button:last-child").is_enabled())
        self.assertIn("restart", server.read("sudo.args"))
        self.assertLessEqual(self.page_width(), 360)
        self.screenshot("refused")
        # The overview tells the same, and that the written file still waits for a restart.
        self.click_text("Overview", scope="nav")
        self.wait_text("#ov-dnsmasq-state", "Restart pending")
        self.wait_text("#ov-dnsmasq-last.error", "failed.")
        self.assertIn(reason, self.find("#ov-dnsmasq-last .detail").text)
        self.assertLessEqual(self.page_width(), 360)


class Restart(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_restart_after_confirmation_only(self):
        server = self.start()
        self.open("#dnsmasq")
        self.wait_text("#dnsmasq-preview", "dhcp-boot=tag:ipxe,http://192.168.8.50/boot.ipxe")
        self.click_text("Restart dnsmasq")
        self.confirm("cancel")
        self.assertFalse(server.exists("sudo.args"))
        self.click_text("Restart dnsmasq")
        self.confirm()
        self.wait_text("#view-dnsmasq .msg.ok", "dnsmasq restarted")
        self.assertEqual(server.read("sudo.args"), "/usr/bin/systemctl\nrestart\ndnsmasq.service\n")
        self.click_text("Overview", scope="nav")
        self.wait_text("#ov-dnsmasq-state", "Running the written file")
        self.wait_text("#ov-dnsmasq-last.ok", "succeeded.")


if __name__ == "__main__":
    unittest.main()
