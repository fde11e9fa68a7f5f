"""Browser tests of the web front end: the real server binary in a temporary working
directory (the front end linked in as ./static), a fake sudo, a loopback peer for the
boot-asset downloads, and headless Chromium driven through chromedriver.

Settings come from the environment (ctest sets them): OSTRA_CENTRAL_BINARY, OSTRA_WEB_DIR,
OSTRA_SCREENSHOT_DIR, and optionally OSTRA_CHROMIUM / OSTRA_CHROMEDRIVER."""

import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

BINARY = os.environ.get("OSTRA_CENTRAL_BINARY", "")
WEB_DIR = os.environ.get("OSTRA_WEB_DIR", "")
SHOTS = os.environ.get("OSTRA_SCREENSHOT_DIR", os.path.join(tempfile.gettempdir(), "ostra-web-shots"))
# Seconds for anything the page does on loopback: waits end as soon as it is done, so a
# generous figure costs nothing but keeps a loaded machine from failing a test.
WAIT = 10

PHONE = (360, 740)
DESKTOP = (1280, 900)

# Only where to listen: an incomplete configuration.
LISTEN_ONLY_YAML = "server:\n    port: {port}\n    host: 127.0.0.1\n"

COMPLETE_YAML = """server:
    port: {port}
    host: 127.0.0.1
cloud:
    domain: home.example
    internalDomain: int.home.example
    dns:
        ip: 192.168.8.50
    router:
        ip: 192.168.8.1
    dhcpRange: 192.168.8.100,192.168.8.200
    dnsmasq:
        interface: eth0
cluster:
    endpointIp: 192.168.8.30
    nodes:
        talos:
            version: v1.9.0
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Peer:
    """A loopback HTTP server standing in for the image factory and the iPXE site.
    `hold` keeps the kernel download waiting until it is set; paths in `missing` are
    answered 404."""

    def __init__(self):
        self.hold = threading.Event()
        self.hold.set()
        self.requests = []
        self.missing = set()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, body, ctype="application/octet-stream"):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                peer.requests.append(("POST", self.path))
                self.answer(b'{"id":"abc123"}', "application/json")

            def do_GET(self):
                peer.requests.append(("GET", self.path))
                if self.path.endswith("kernel-amd64"):
                    peer.hold.wait(30)
                if self.path in peer.missing:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.answer(b"boot file " + self.path.encode())

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.hold.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class Server:
    """The server binary in a fresh working directory. `config` is written as
    .ostracloud/config.yaml before the start ({port} is filled in); `token` as the API
    token file; `sudo_status` is the fake sudo's exit status."""

    def __init__(self, config=COMPLETE_YAML, token=None, sudo_status=0, peer=None):
        self.dir = tempfile.mkdtemp(prefix="ostra-web-")
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        os.symlink(WEB_DIR, os.path.join(self.dir, "static"))
        data = os.path.join(self.dir, ".ostracloud")
        os.makedirs(data)
        self.config_path = os.path.join(data, "config.yaml")
        with open(self.config_path, "w") as f:
            f.write(config.format(port=self.port))
        env = dict(os.environ, OSTRA_ENV="development")
        if token is not None:
            token_path = os.path.join(data, "api-token")
            with open(token_path, "w") as f:
                f.write(token + "\n")
            os.chmod(token_path, 0o600)
        bindir = os.path.join(self.dir, "bin")
        os.makedirs(bindir)
        sudo = os.path.join(bindir, "sudo")
        with open(sudo, "w") as f:
            # A refusing sudo says why, as the real one does without a password.
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s/sudo.args'\n%sexit %d\n" % (
                self.dir, "echo 'sudo: a terminal is required to read the password' >&2\n" if sudo_status else "",
                sudo_status))
        os.chmod(sudo, 0o755)
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
        if peer:
            for name in ("OSTRA_IMAGE_FACTORY_URL", "OSTRA_PXE_FACTORY_URL", "OSTRA_IPXE_URL"):
                env[name] = peer.url
        self.log = open(os.path.join(self.dir, "server.log"), "w+")
        self.proc = subprocess.Popen([BINARY], cwd=self.dir, env=env, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + WAIT
        while True:
            try:
                with urllib.request.urlopen(self.url + "/api/v1/health", timeout=1):
                    break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("server did not start:\n" + self.read("server.log"))
                time.sleep(0.02)

    def read(self, name):
        path = name if os.path.isabs(name) else os.path.join(self.dir, name)
        with open(path) as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_chromium():
    chromium = os.environ.get("OSTRA_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("OSTRA_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        raise RuntimeError("chromium and chromedriver are needed (scripts/deps.sh installs them)")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="ostra-web-profile-")
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-dev-shm-usage", "--user-data-dir=" + profile):
        opts.add_argument(flag)
    # Chromium's sandbox cannot start as root; users are never root, so only then.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    browser = webdriver.Chrome(service=Service(driver), options=opts)
    browser.profile_dir = profile
    return browser


class BrowserTest(unittest.TestCase):
    """One Chromium per test class, one server per test. Every test ends with a
    screenshot of its last state and a check of the browser's log: any SEVERE entry and
    any failed request fail it, except the failures the test itself provokes (listed
    with expect_failure)."""

    size = DESKTOP
    scheme = "light"

    @classmethod
    def setUpClass(cls):
        cls.browser = start_chromium()

    @classmethod
    def tearDownClass(cls):
        # quit() would wait a second for chromedriver to stop by itself.
        cls.browser.execute("quit")
        cls.browser.service.process.kill()
        cls.browser.service.process.wait()
        shutil.rmtree(cls.browser.profile_dir, ignore_errors=True)

    def setUp(self):
        self.expected_failures = []
        self.server = None
        self.peer = None
        self.seen = []  # every request of this test, for the check at its end
        self.view(*self.size, self.scheme)
        self.browser.get_log("performance")  # what earlier tests left
        self.browser.get_log("browser")

    def tearDown(self):
        try:
            self.screenshot()
            self.check_logs()
        finally:
            # A fresh origin per test: nothing of this one's page state survives.
            self.browser.get("about:blank")
            if self.server:
                self.server.close()
            if self.peer:
                self.peer.close()

    # --- set-up helpers

    def start(self, **kwargs):
        if kwargs.get("peer") is True:
            self.peer = Peer()
            kwargs["peer"] = self.peer
        self.server = Server(**kwargs)
        return self.server

    def view(self, width, height, scheme):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                     {"width": width, "height": height, "deviceScaleFactor": 1,
                                      "mobile": width < 600})
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                     {"features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def open(self, fragment=""):
        self.browser.get(self.server.url + "/" + fragment)
        self.wait_text("#health", "Healthy")

    def expect_failure(self, method, path, status):
        """A request the test provokes to fail (say a refused restart): allowed once."""
        self.expected_failures.append((method, path, status))

    # --- page helpers

    def find(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.browser.find_elements(By.CSS_SELECTOR, css)

    def wait(self, condition, timeout=WAIT):
        return WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(condition)

    def wait_text(self, css, text, timeout=WAIT):
        try:
            self.wait(EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text), timeout)
        except Exception:
            shown = [e.text for e in self.finds(css)]
            self.fail("%r never showed %r; it shows %r" % (css, text, shown))
        return self.find(css)

    def wait_visible(self, css):
        return self.wait(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def fill(self, css, text):
        el = self.find(css)
        el.clear()
        el.send_keys(text)
        return el

    def fill_all(self, values):
        """Sets many fields at once ({css: text}), with the input events typing sends;
        for the values a test is not about."""
        self.browser.execute_script("""
            for (const [css, text] of Object.entries(arguments[0])) {
              const el = document.querySelector(css);
              el.value = text;
              el.dispatchEvent(new Event("input", { bubbles: true }));
            }""", values)

    def click_text(self, text, scope="main"):
        """Clicks the visible button or link with this text."""
        xpath = "//{0}//button[normalize-space()='{1}'] | //{0}//a[normalize-space()='{1}']".format(scope, text)
        for el in self.browser.find_elements(By.XPATH, xpath):
            if el.is_displayed():
                el.click()
                return el
        self.fail("no visible button or link %r" % text)

    def confirm(self, answer="ok"):
        self.wait_visible("#confirm")
        button = "#confirm-ok" if answer == "ok" else "#confirm button[value=cancel]"
        self.find(button).click()

    def page_width(self):
        return self.browser.execute_script("return document.documentElement.scrollWidth")

    def screenshot(self, step=""):
        """A full-page PNG named after the test, view and scheme: of the last state, or
        of a step on the way that is worth looking at."""
        os.makedirs(SHOTS, exist_ok=True)
        name = "%s%s-%s-%s.png" % (self._testMethodName.removeprefix("test_"), step and "-" + step,
                                   "phone" if self.size[0] < 600 else "desktop", self.scheme)
        metrics = self.browser.execute_cdp_cmd("Page.getLayoutMetrics", {})
        size = metrics["cssContentSize"]
        shot = self.browser.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        with open(os.path.join(SHOTS, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    # --- network and console

    def network(self):
        """The page's HTTP requests since the last call: a list of dicts with method,
        url, path, status (None when the request failed without an answer)."""
        new = self._drain()
        self.seen.extend(new)
        return new

    def _drain(self):
        requests = {}
        for entry in self.browser.get_log("performance"):
            msg = json.loads(entry["message"])["message"]
            params = msg.get("params", {})
            rid = params.get("requestId")
            if msg["method"] == "Network.requestWillBeSent":
                url = params["request"]["url"]
                if url.startswith("http"):
                    requests[rid] = {"method": params["request"]["method"], "url": url,
                                     "path": "/" + url.split("/", 3)[3], "status": None,
                                     "headers": params["request"].get("headers", {})}
            elif msg["method"] == "Network.responseReceived" and rid in requests:
                requests[rid]["status"] = params["response"]["status"]
            elif msg["method"] == "Network.loadingFailed" and rid in requests:
                if not params.get("canceled"):
                    requests[rid]["failed"] = params.get("errorText", "failed")
        return list(requests.values())

    def check_logs(self):
        """Fails on any SEVERE console entry and any failed request the test did not
        expect."""
        self.network()
        requests = self.seen
        expected = list(self.expected_failures)
        failed = []
        for r in requests:
            status = r["status"]
            bad = r.get("failed") or status is None or status >= 400
            if not bad:
                continue
            key = (r["method"], r["path"].split("?")[0], status)
            if key in expected:
                expected.remove(key)
            else:
                failed.append("%s %s -> %s" % (r["method"], r["path"], r.get("failed") or status))
        self.assertEqual(failed, [], "failed requests")
        allowed = {"%s - Failed to load resource: the server responded with a status of %d" % (
            self.server.url + path, status) for _, path, status in self.expected_failures}
        severe = [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"
                  and not any(e["message"].startswith(a) for a in allowed)]
        self.assertEqual(severe, [], "SEVERE browser log entries")
