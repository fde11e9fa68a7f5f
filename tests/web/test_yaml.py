"""The YAML view: the file as stored, saved back; text the server cannot load is refused
with its reason, and the file keeps its last good text."""

import unittest

import harness


class YamlEditor(harness.BrowserTest):
    size = harness.DESKTOP
    scheme = "light"

    def test_save_and_warning(self):
        server = self.start()
        self.open("#yaml")
        area = self.wait_text("#yaml-text", "")
        self.wait(lambda d: "version: v1.9.0" in area.get_property("value"))
        cases = [  # text to save, message class, words shown, what the overview then says
            ("# kept\n" + harness.COMPLETE_YAML.format(port=server.port).replace("v1.9.0", "v1.10.1"),
             "ok", "saved and loaded", "Talos v1.10.1"),
        ]
        for text, kind, words, overview in cases:
            with self.subTest(kind=kind):
                self.browser.execute_script("arguments[0].value = arguments[1]", area, text)
                area.send_keys(" ")  # typed, so the page sees an edit
                self.click_text("Save file")
                self.wait_text("#view-yaml .msg." + kind, words)
                self.assertEqual(server.read(server.config_path), text + " ")
                self.click_text("Overview", scope="nav")
                self.wait_text("#view-overview", overview)
                self.click_text("YAML", scope="nav")
        good = server.read(server.config_path)

        # Not YAML, and YAML of the wrong shape: refused with the parser's reason.
        self.expect_failure("PUT", "/api/v1/config/yaml", 400)
        self.expect_failure("PUT", "/api/v1/config/yaml", 400)
        refused = [
            ("cloud: [not: a mapping\n", "did not find expected ',' or ']'"),
            (good.replace("port: %d" % server.port, "port: abc"), "cannot unmarshal !!str `abc` into int"),
        ]
        for text, reason in refused:
            with self.subTest(reason=reason):
                self.browser.execute_script("arguments[0].value = arguments[1]", area, text)
                area.send_keys(" ")
                self.click_text("Save file")
                self.wait_text("#view-yaml .msg.error", "Not saved")
                self.wait_text("#view-yaml .msg.error .detail", "Invalid YAML: yaml: ")
                self.assertIn(reason, self.find("#view-yaml .msg.error .detail").text)
                self.assertEqual(server.read(server.config_path), good)
        # The edit stays in the editor for the person to mend; the server keeps its configuration.
        self.assertIn("port: abc", area.get_property("value"))
        self.screenshot("refused")
        self.click_text("Overview", scope="nav")
        self.wait_text("#view-overview", "Talos v1.10.1")


if __name__ == "__main__":
    unittest.main()
