"""Boot assets: which are present, and their download behind a confirmation with a busy
state while the request is open."""

import unittest
import urllib.request

import harness


class Assets(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "dark"

    def test_download_busy_then_present(self):
        self.start(peer=True)
        self.open("#assets")
        self.wait_text("#assets-state.warn", "6 of 6 files are missing")
        rows = self.finds("#view-assets tbody tr")
        self.assertEqual([r.find_element(harness.By.CSS_SELECTOR, ".path").text for r in rows], [
            "talos/amd64/vmlinuz", "talos/amd64/initramfs.xz", "talos/boot.ipxe",
            "tftp/ipxe.efi", "tftp/undionly.kpxe", "tftp/ipxe-arm64.efi"])

        self.peer.hold.clear()  # the kernel download waits until released
        button = self.click_text("Download boot assets")
        self.confirm()
        self.wait_text("#assets-result.info", "Downloading…")
        self.assertFalse(button.is_enabled())
        self.assertEqual(button.get_attribute("aria-busy"), "true")
        self.peer.hold.set()
        self.wait_text("#assets-result.ok", "Boot assets downloaded.")
        self.wait_text("#assets-state.ok", "All boot assets are present.")
        self.assertTrue(button.is_enabled())
        self.assertEqual(len(self.finds("#view-assets tbody tr.missing")), 0)

        self.click_text("Overview", scope="nav")
        self.wait_text("#view-overview", "All present")


class StaleAndFailed(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_failure_detail_then_stale_after_version_change(self):
        server = self.start(peer=True)
        self.peer.missing = {"/arm64-efi/ipxe.efi"}  # the site lacks the arm64 loader
        self.expect_failure("POST", "/api/v1/pxe/assets", 500)
        self.open("#assets")
        self.wait_text("#assets-state.warn", "6 of 6 files are missing")
        self.click_text("Download boot assets")
        self.confirm()
        self.wait_text("#assets-result.error", "(500): Failed to download PXE assets")
        self.wait_text("#assets-result .detail",
                       "downloading %s/arm64-efi/ipxe.efi: bad status: 404 Not Found" % self.peer.url)
        # Kernel and initramfs came, and say what they are.
        self.wait_text("#assets-fetched", "Talos v1.9.0, schematic abc123")
        self.screenshot("failed")

        # The configuration moves on to another Talos version: the files are stale.
        yaml = server.read(server.config_path).replace("v1.9.0", "v1.10.0")
        urllib.request.urlopen(urllib.request.Request(server.url + "/api/v1/config/yaml", yaml.encode(), method="PUT"))
        self.browser.refresh()
        self.wait_text("#assets-state.warn", "fetched for Talos v1.9.0, but the configuration names v1.10.0")
        self.click_text("Overview", scope="nav")
        self.wait_text("#view-overview", "Stale")
        self.wait_text("#view-overview", "Fetched for Talos v1.9.0; the configuration names v1.10.0.")


class AssetsPhone(harness.BrowserTest):
    size = harness.PHONE
    scheme = "light"

    def test_download_needs_configuration(self):
        self.start(config=harness.LISTEN_ONLY_YAML)
        self.open("#assets")
        self.wait_text("#assets-result.warn", "needs a complete configuration")
        self.assertFalse(self.find("#view-assets .actions button").is_enabled())
        self.wait_text("#view-assets tbody", "talos/boot.ipxe")
        self.assertLessEqual(self.page_width(), 360)


if __name__ == "__main__":
    unittest.main()
