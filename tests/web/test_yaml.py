"""The YAML view: the file as stored, saved back; text that does not parse is a warning."""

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
            ("cloud: [not: a mapping\n", "warn", "Saved with a warning: Configuration saved but contains validation errors",
             "Not configured"),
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
        # Back in the editor: the file as saved, and the warning still in view.
        self.wait(lambda d: area.get_property("value") == cases[-1][0] + " ")
        self.assertIn("Saved with a warning", self.find("#view-yaml .msg.warn").text)


if __name__ == "__main__":
    unittest.main()
