#!/usr/bin/python3
"""A BIOS and a UEFI machine boot from the central server, with nothing added by hand.

Inside a network namespace of its own (a bridge, two taps, no default route): the server
with a loopback stand-in for the image factory and the iPXE site, the real dnsmasq on the
dnsmasq.conf the server generated (unchanged; its tftp-root=/var/ftpd is the server's TFTP
folder bind-mounted in a private mount namespace), and two QEMU machines under TCG:

- BIOS: SeaBIOS with the e1000's iPXE ROM, which asks DHCP as iPXE and gets boot.ipxe
  straight away (an i386 iPXE build: the script's amd64 section).
- UEFI: OVMF's own PXE on a virtio NIC without an iPXE ROM (architecture 7), which gets
  ipxe.efi over TFTP, whose iPXE (x86_64) then gets boot.ipxe.

Both must reach the test initramfs, which writes a marker with the kernel command line to
the serial port. Exit status 77 (skipped) where root or /dev/net/tun is missing.
"""

import glob
import hashlib
import http.server
import json
import lzma
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
MARKER = "OSTRA-NETBOOT-MARKER"
BOOT_LIMIT = 300  # seconds for both machines, booting at once under TCG
DNS_IP = "10.77.0.1"


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


def skip_reason():
    if os.geteuid() != 0:
        return "needs root (network namespaces, taps, bind mounts)"
    if not os.access("/dev/net/tun", os.R_OK | os.W_OK):
        return "needs /dev/net/tun"
    for tool in ("ip", "unshare", "qemu-system-x86_64", "dnsmasq"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return f"needs {tool}"
    return None


def newc(entries):
    """A cpio archive in the kernel's newc format; entries are (name, mode, data)."""
    out = bytearray()
    ino = 1
    for name, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        nameb = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nameb), 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + nameb
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
        ino += 1
    return bytes(out)


def make_initramfs(path):
    init = f"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /dev
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
echo "{MARKER} $(/bin/busybox cat /proc/cmdline)" > /dev/ttyS0
/bin/busybox poweroff -f
""".encode()
    with open("/bin/busybox", "rb") as f:
        busybox = f.read()
    archive = newc([("bin", 0o40755, b""), ("bin/busybox", 0o100755, busybox), ("init", 0o100755, init)])
    # The kernel's xz decoder knows CRC32 checks only.
    with open(path, "wb") as f:
        f.write(lzma.compress(archive, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32))


class Sites(http.server.BaseHTTPRequestHandler):
    """The image factory and the iPXE site, from the machine's own files."""

    files = {}
    schematic = ""

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        if self.path != "/schematics":
            return self.send_error(404)
        self.reply(json.dumps({"id": self.schematic}).encode(), "application/json")

    def do_GET(self):
        path = self.files.get(self.path)
        if not path:
            return self.send_error(404)
        with open(path, "rb") as f:
            self.reply(f.read(), "application/octet-stream")

    def reply(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Run:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="ostra-netboot-")
        self.ns = f"ostra-boot-{os.getpid()}-{random.randrange(1 << 20):05x}"
        self.procs = []
        self.ns_made = False

    def sh(self, *args, check=True):
        return subprocess.run(list(args), check=check, capture_output=True, text=True)

    def nsx(self, *args):
        return ["ip", "netns", "exec", self.ns, *args]

    def start(self, name, args, **kw):
        out = open(os.path.join(self.tmp, name + ".out"), "wb")
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def cleanup(self):
        for _, p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        if self.ns_made:
            self.sh("ip", "netns", "del", self.ns, check=False)
        if os.environ.get("OSTRA_NETBOOT_KEEP"):
            log(f"kept {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def network(self):
        self.sh("ip", "netns", "add", self.ns)
        self.ns_made = True
        x = lambda *a: self.sh(*self.nsx(*a))
        x("ip", "link", "set", "lo", "up")
        x("ip", "link", "add", "br0", "type", "bridge")
        x("ip", "addr", "add", DNS_IP + "/24", "dev", "br0")
        for tap in ("tap0", "tap1"):
            x("ip", "tuntap", "add", tap, "mode", "tap")
            x("ip", "link", "set", tap, "master", "br0")
            x("ip", "link", "set", tap, "up")
        x("ip", "link", "set", "br0", "up")
        routes = self.sh(*self.nsx("ip", "route", "show", "default")).stdout.strip()
        assert routes == "", f"the namespace must have no default route: {routes}"

    def sites(self, kernel, initramfs):
        """Starts the stand-in sites inside the namespace, on its loopback."""
        schematic = hashlib.sha256(b"netboot").hexdigest()
        Sites.schematic = schematic
        arm64 = os.path.join(self.tmp, "not-an-arm64-loader.efi")
        with open(arm64, "wb") as f:
            f.write(b"Debian has no arm64 iPXE build; this stands in for it\n")
        Sites.files = {
            f"/image/{schematic}/v1.7.0/kernel-amd64": kernel,
            f"/image/{schematic}/v1.7.0/initramfs-amd64.xz": initramfs,
            "/ipxe.efi": "/usr/lib/ipxe/ipxe.efi",
            "/undionly.kpxe": "/usr/lib/ipxe/undionly.kpxe",
            "/arm64-efi/ipxe.efi": arm64,
        }
        # A thread of this process cannot enter the namespace alone, so the sites run in a
        # child that does; it reports its port on stdout.
        code = (
            "import sys; sys.path.insert(0, %r); import netboot, http.server; "
            "netboot.Sites.files = %r; netboot.Sites.schematic = %r; "
            "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), netboot.Sites); "
            "print(s.server_address[1], flush=True); s.serve_forever()"
        ) % (os.path.dirname(os.path.abspath(__file__)), Sites.files, schematic)
        p = subprocess.Popen(self.nsx(sys.executable, "-c", code), stdout=subprocess.PIPE, text=True,
                             start_new_session=True)
        self.procs.append(("sites", p))
        return int(p.stdout.readline())

    def api(self, port, method, path, body=None):
        cmd = self.nsx("curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-X", method,
                       f"http://127.0.0.1:{port}{path}", "--max-time", "120")
        if body is not None:
            cmd += ["--data-binary", "@-"]
        r = subprocess.run(cmd, input=body, capture_output=True, text=True)
        text, _, status = r.stdout.rpartition("\n")
        return int(status or 0), text

    def wait_port(self, port, limit=10):
        end = time.time() + limit
        while time.time() < end:
            if self.api(port, "GET", "/api/v1/health")[0] == 200:
                return
            time.sleep(0.1)
        raise AssertionError("the server did not come up:\n" + self.read("central.out"))

    def read(self, name):
        try:
            with open(os.path.join(self.tmp, name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def qemu(self, name, firmware_args, nic, tap, mac):
        serial = os.path.join(self.tmp, name + ".serial")
        args = self.nsx(
            "qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-smp", "1", "-display", "none",
            "-no-reboot", "-nodefaults", "-serial", f"file:{serial}", "-monitor", "none",
            "-netdev", f"tap,id=n0,ifname={tap},script=no,downscript=no",
            "-device", f"{nic},netdev=n0,mac={mac},bootindex=1", *firmware_args)
        self.start(name, args)
        return serial


def main():
    reason = skip_reason()
    if reason:
        print(f"SKIPPED: the network-boot test {reason}", flush=True)
        return SKIP
    binary = os.environ["OSTRA_CENTRAL_BINARY"]
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    if not kernels or not os.path.exists("/bin/busybox") or not os.path.exists("/usr/lib/ipxe/ipxe.efi"):
        print("SKIPPED: the network-boot test needs linux-image-amd64, busybox-static and ipxe", flush=True)
        return SKIP
    run = Run()
    try:
        return boot(run, binary, kernels[-1])
    finally:
        run.cleanup()


def boot(run, binary, kernel):
    t0 = time.time()
    initramfs = os.path.join(run.tmp, "initramfs.xz")
    make_initramfs(initramfs)
    run.network()
    sites = run.sites(kernel, initramfs)

    central = os.path.join(run.tmp, "central")
    os.makedirs(os.path.join(central, ".ostracloud"))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # free in every namespace's loopback alike
    config = f"""server:
    port: {port}
    host: 127.0.0.1
cloud:
    domain: home.example
    internalDomain: int.home.example
    dns:
        ip: {DNS_IP}
    router:
        ip: {DNS_IP}
    dhcpRange: 10.77.0.100,10.77.0.150
    dnsmasq:
        interface: br0
cluster:
    endpointIp: 10.77.0.10
    nodes:
        talos:
            version: v1.7.0
"""
    with open(os.path.join(central, ".ostracloud", "config.yaml"), "w") as f:
        f.write(config)
    site = f"http://127.0.0.1:{sites}"
    env = dict(os.environ, OSTRA_ENV="development", OSTRA_IMAGE_FACTORY_URL=site, OSTRA_PXE_FACTORY_URL=site,
               OSTRA_IPXE_URL=site)
    run.start("central", run.nsx(binary), cwd=central, env=env)
    run.wait_port(port)

    status, body = run.api(port, "POST", "/api/v1/pxe/assets")
    assert status == 200, f"download: {status} {body}\n{run.read('central.out')}"
    # PUT the same configuration: the server writes dnsmasq.conf, as an operator's save does.
    status, body = run.api(port, "PUT", "/api/v1/config/yaml", config)
    assert status == 200 and "updated" in body, f"config: {status} {body}"
    data = os.path.join(central, ".ostracloud")
    conf = os.path.join(data, "dnsmasq.conf")
    with open(conf) as f:
        text = f.read()
    assert "tftp-root=/var/ftpd\n" in text and f"dhcp-boot=tag:ipxe,http://{DNS_IP}/boot.ipxe\n" in text, text
    with open(os.path.join(data, "assets/talos/boot.ipxe")) as f:
        script = f.read()
    # No arm64 iPXE exists here to run it: the arm64 section is read instead.
    arm64 = script.split(":arm64\n", 1)[1]
    assert arm64.startswith("echo This server has no arm64 boot files") and "vmlinuz" not in arm64, script

    status, body = run.api(port, "GET", "/api/v1/pxe/status")
    st = json.loads(body)
    assert st["complete"] and st["boot"]["listener"]["state"] == "listening", body
    assert st["boot"]["ready"], body

    # dnsmasq with the file as written; only its run-time places (leases, pid, log) are given.
    # tftp-root=/var/ftpd is the server's TFTP folder in a mount namespace of its own, over a
    # private /var, so the machine's own /var stays as it is.
    tftp = os.path.join(data, "assets/tftp")
    leases = os.path.join(run.tmp, "leases")
    dnslog = os.path.join(run.tmp, "dnsmasq.log")
    script_sh = (
        "set -e; mount --make-rprivate /; mount -t tmpfs tmpfs /var; mkdir /var/ftpd; "
        f"mount --bind '{tftp}' /var/ftpd; "
        f"exec dnsmasq --keep-in-foreground --user=root --conf-file='{conf}' --dhcp-leasefile='{leases}' "
        f"--pid-file='{run.tmp}/dnsmasq.pid' --log-facility='{dnslog}'"
    )
    run.start("dnsmasq", run.nsx("unshare", "--mount", "sh", "-c", script_sh))
    end = time.time() + 10
    while "started" not in run.read("dnsmasq.log") and time.time() < end:
        time.sleep(0.1)
    assert "started" in run.read("dnsmasq.log"), run.read("dnsmasq.out") + run.read("dnsmasq.log")
    log(f"set up in {time.time() - t0:.1f} s; booting both machines")

    vars_fd = os.path.join(run.tmp, "OVMF_VARS.fd")
    shutil.copy("/usr/share/OVMF/OVMF_VARS_4M.fd", vars_fd)
    t1 = time.time()
    serials = {
        # The e1000's option ROM is iPXE (Debian's ipxe-qemu).
        "bios": run.qemu("bios", ["-machine", "pc"], "e1000", "tap0", "52:54:00:77:00:01"),
        # No option ROM: OVMF's own PXE client asks for its loader.
        "uefi": run.qemu("uefi", [
            "-machine", "q35",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_fd}"], "virtio-net-pci,romfile=", "tap1",
            "52:54:00:77:00:02"),
    }
    done = {}
    while len(done) < len(serials) and time.time() - t1 < BOOT_LIMIT:
        for name, serial in serials.items():
            if name in done:
                continue
            out = run.read(os.path.basename(serial))
            for line in out.splitlines():
                if line.startswith(MARKER):
                    done[name] = (time.time() - t1, line)
                    log(f"{name} booted in {done[name][0]:.1f} s")
        time.sleep(0.5)
    failed = [n for n in serials if n not in done]
    if failed:
        for name in failed:
            print(f"--- {name} serial ---\n" + run.read(name + ".serial")[-3000:])
        print("--- dnsmasq ---\n" + run.read("dnsmasq.log")[-4000:])
        print("--- central ---\n" + run.read("central.out")[-3000:])
        raise AssertionError(f"no marker from {failed} within {BOOT_LIMIT} s")
    for name, (_, line) in done.items():
        assert "talos.platform=metal" in line and "initrd=initramfs.xz" in line, f"{name}: {line}"
    dns = run.read("dnsmasq.log")
    assert "sent /var/ftpd/ipxe.efi" in dns, "the UEFI machine took ipxe.efi over TFTP:\n" + dns
    served = run.read("central.out")
    clients = {l.rsplit(" ", 1)[1] for l in served.splitlines() if "Sent boot.ipxe to " in l}
    assert len(clients) == 2, "each machine fetched boot.ipxe from the boot listener:\n" + served
    log(f"both machines booted; {time.time() - t0:.1f} s in all")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print(f"FAILED: {e}", flush=True)
        sys.exit(1)
