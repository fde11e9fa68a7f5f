"""The API token: asked for after a 401, kept in the tab's sessionStorage, then sent with
every change request."""

import unittest

import harness

TOKEN = "s3cret-token_42"


class TokenPrompt(harness.BrowserTest):
    size = harness.PHONE
    scheme = "dark"

    def enter_token(self, token):
        self.wait_visible("#token-input").send_keys(token)
        self.find("#token button[value=ok]").click()

    def test_token_prompt_after_401(self):
        server = self.start(token=TOKEN)
        for _ in range(2):  # cancelled; then answered with the token
            self.expect_failure("PUT", "/api/v1/config", 401)
        for _ in range(2):  # after "Forget token": none, then a wrong one
            self.expect_failure("POST", "/api/v1/dnsmasq/restart", 401)
        self.open("#config")
        self.wait(lambda d: self.find("#f-cloud-domain").get_attribute("value") == "home.example")
        self.fill("#f-cloud-domain", "token.example")

        self.click_text("Save changes")
        self.wait_visible("#token")
        self.find("#token button[value=cancel]").click()
        self.wait_text("#view-config .msg.error", "(401): Unauthorized")
        self.assertIn("domain: home.example", server.read(server.config_path))

        self.click_text("Save changes")
        self.enter_token(TOKEN)
        self.wait_text("#view-config .msg.ok", "Configuration updated")
        self.assertIn("domain: token.example", server.read(server.config_path))
        # Kept for the tab only, never in a URL or localStorage; the next change needs no prompt.
        storage = self.browser.execute_script(
            "return [sessionStorage.getItem('ostra-central.token'), localStorage.length, location.href]")
        self.assertEqual(storage[0], TOKEN)
        self.assertEqual(storage[1], 0)
        self.assertNotIn(TOKEN, storage[2])
        self.assertTrue(self.find("#forget-token").is_displayed())
        self.fill("#f-cloud-domain", "again.example")
        self.click_text("Save changes")
        self.wait_text("#view-config .msg.ok", "Configuration updated")

        self.find("#forget-token").click()
        self.assertFalse(self.find("#forget-token").is_displayed())
        self.assertIsNone(self.browser.execute_script("return sessionStorage.getItem('ostra-central.token')"))
        self.click_text("dnsmasq", scope="nav")
        self.wait_text("#dnsmasq-preview", "local=/again.example/")
        self.click_text("Restart dnsmasq")
        self.confirm()
        self.enter_token("wrong")
        self.wait_text("#token-error", "refused")
        self.screenshot("refused")
        self.enter_token(TOKEN)
        self.wait_text("#view-dnsmasq .msg.ok", "dnsmasq restarted")
        self.assertFalse(self.find("#token").is_displayed())

        changes = [r for r in self.network() if r["method"] != "GET"]
        sent = [(r["method"], r["path"], r["status"], r["headers"].get("Authorization")) for r in changes]
        bearer = "Bearer " + TOKEN
        self.assertEqual(sent, [
            ("PUT", "/api/v1/config", 401, None),
            ("PUT", "/api/v1/config", 401, None),
            ("PUT", "/api/v1/config", 200, bearer),
            ("PUT", "/api/v1/config", 200, bearer),
            ("POST", "/api/v1/dnsmasq/restart", 401, None),
            ("POST", "/api/v1/dnsmasq/restart", 401, "Bearer wrong"),
            ("POST", "/api/v1/dnsmasq/restart", 200, bearer),
        ])
        for r in self.seen:
            self.assertNotIn(TOKEN, r["url"])


if __name__ == "__main__":
    unittest.main()
