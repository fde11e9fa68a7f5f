#!/usr/bin/env python3
"""Reliability rounds for both programs; not part of ctest (they take minutes).

    tests/hostile/soak.py [BUILD_DIR]

- ostra, kill -9: `config set` killed at a random moment, round after round; the document
  must parse after every round and keep every change a finished run reported, and after one
  more write no temporary file may be left.
- ostra, concurrency: 64 `config set` runs at once on one project, round after round; no
  change may be lost.
- server, kill -9: the server killed while clients rewrite its configuration, then started
  again; the file must load, and no temporary file may be left after the restart.
- server, load: wrk with 512 connections on the health route; no socket error, no non-2xx.

SOAK_KILLS, SOAK_WRITERS, SOAK_CONCURRENT_ROUNDS, SOAK_SERVER_KILLS and SOAK_LOAD_SECONDS
change the defaults. All traffic stays on 127.0.0.1.
"""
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

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build"))
OSTRA = os.path.join(build, "bin/ostra")
CENTRAL = os.path.join(build, "bin/ostra-cloud-central")
KILLS = int(os.environ.get("SOAK_KILLS", 500))
WRITERS = int(os.environ.get("SOAK_WRITERS", 64))
CONCURRENT_ROUNDS = int(os.environ.get("SOAK_CONCURRENT_ROUNDS", 5))
SERVER_KILLS = int(os.environ.get("SOAK_SERVER_KILLS", 100))
LOAD_SECONDS = int(os.environ.get("SOAK_LOAD_SECONDS", 20))


def temporaries(directory, base):
    return [n for n in os.listdir(directory) if n.startswith("." + base + ".tmp-")]


def ostra(home, *args):
    env = dict(os.environ, OC_HOME=home)
    env.pop("OC_ROOT", None)
    return subprocess.run([OSTRA, *args], cwd=home, env=env, capture_output=True, text=True)


def project():
    home = tempfile.mkdtemp(prefix="soak-")
    os.mkdir(os.path.join(home, ".ostracloud"))
    with open(os.path.join(home, "config.yaml"), "w") as f:
        f.write("base: 1\n" + "".join(f"pad{i}: {'x' * 200}\n" for i in range(500)))
    return home


def ostra_kills():
    home = project()
    env = dict(os.environ, OC_HOME=home)
    torn = lost = 0
    kept = []
    for i in range(KILLS):
        p = subprocess.Popen([OSTRA, "config", "set", f"k{i}", str(i)], cwd=home, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, 0.02))
        p.send_signal(signal.SIGKILL)
        if p.wait() == 0:
            kept.append(i)
        if ostra(home, "config", "get", "base").stdout.strip() != "1":
            torn += 1
    left = len(temporaries(home, "config.yaml"))
    ostra(home, "config", "set", "after", "1")
    for i in kept:
        if ostra(home, "config", "get", f"k{i}").stdout.strip() != str(i):
            lost += 1
    after = len(temporaries(home, "config.yaml"))
    shutil.rmtree(home)
    print(f"ostra kill -9: {KILLS} rounds, {len(kept)} runs finished first, {torn} torn documents, "
          f"{lost} lost changes, {left} temporary files before the next write, {after} after it")
    return torn == 0 and lost == 0 and after == 0


def ostra_concurrency():
    lost = 0
    for r in range(CONCURRENT_ROUNDS):
        home = project()
        env = dict(os.environ, OC_HOME=home)
        runs = [subprocess.Popen([OSTRA, "config", "set", f"w{i}", str(i)], cwd=home, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for i in range(WRITERS)]
        failed = sum(1 for p in runs if p.wait() != 0)
        text = open(os.path.join(home, "config.yaml")).read()
        lost += failed + sum(1 for i in range(WRITERS) if f"w{i}: {i}\n" not in text)
        shutil.rmtree(home)
    print(f"ostra concurrency: {CONCURRENT_ROUNDS} rounds of {WRITERS} writers, {lost} lost changes")
    return lost == 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def config_yaml(port, domain):
    return (f"server:\n  port: {port}\n  host: 127.0.0.1\ncloud:\n  domain: {domain}\n"
            f"  internalDomain: int.{domain}\n  dns:\n    ip: 192.168.8.50\n  router:\n    ip: 192.168.8.1\n"
            "  dhcpRange: 192.168.8.100,192.168.8.200\n  dnsmasq:\n    interface: eth0\n"
            "cluster:\n  endpointIp: 192.168.8.60\n  nodes:\n    talos:\n      version: v1.7.0\n")


def start_server(cwd, port):
    env = dict(os.environ, OSTRA_ENV="development")
    env.pop("INVOCATION_ID", None)
    log = open(os.path.join(cwd, "server.log"), "a")
    p = subprocess.Popen([CENTRAL], cwd=cwd, env=env, stdout=log, stderr=log)
    for _ in range(200):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/health", timeout=1).read()
            return p
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("server did not start")


def server_kills():
    cwd = tempfile.mkdtemp(prefix="soak-central-")
    data = os.path.join(cwd, ".ostracloud")
    os.mkdir(data)
    port = free_port()
    with open(os.path.join(data, "config.yaml"), "w") as f:
        f.write(config_yaml(port, "example.com"))
    unloadable = most = 0
    for i in range(SERVER_KILLS):
        p = start_server(cwd, port)
        most = max(most, len(temporaries(data, "config.yaml")) + len(temporaries(data, "dnsmasq.conf")))
        stop = threading.Event()

        def write(n):
            k = 0
            while not stop.is_set():
                k += 1
                body = config_yaml(port, f"d{n}-{k}.example.com").encode()
                req = urllib.request.Request(f"http://127.0.0.1:{port}/api/v1/config/yaml", data=body, method="PUT")
                try:
                    urllib.request.urlopen(req, timeout=2).read()
                except OSError:
                    pass

        writers = [threading.Thread(target=write, args=(n,)) for n in range(4)]
        for t in writers:
            t.start()
        time.sleep(random.uniform(0.02, 0.1))
        p.send_signal(signal.SIGKILL)
        p.wait()
        stop.set()
        for t in writers:
            t.join()
        with open(os.path.join(data, "config.yaml")) as f:
            text = f.read()
        if not text.startswith("server:") or not text.endswith("      version: v1.7.0\n"):
            unloadable += 1
    p = start_server(cwd, port)
    left = len(temporaries(data, "config.yaml")) + len(temporaries(data, "dnsmasq.conf"))
    most = max(most, left)
    p.send_signal(signal.SIGKILL)
    p.wait()
    loaded = open(os.path.join(cwd, "server.log")).read().count("Configuration loaded successfully")
    shutil.rmtree(cwd)
    print(f"server kill -9: {SERVER_KILLS} rounds, {unloadable} torn files, {loaded} of {SERVER_KILLS + 1} "
          f"starts loaded the file, {left} temporary files after the last restart (at most {most} after one)")
    return unloadable == 0 and left == 0 and loaded == SERVER_KILLS + 1


def server_load():
    if not shutil.which("wrk"):
        print("server load: skipped (wrk is not installed)")
        return True
    cwd = tempfile.mkdtemp(prefix="soak-central-")
    os.mkdir(os.path.join(cwd, ".ostracloud"))
    port = free_port()
    with open(os.path.join(cwd, ".ostracloud/config.yaml"), "w") as f:
        f.write(config_yaml(port, "example.com"))
    p = start_server(cwd, port)
    out = subprocess.run(["wrk", "-t4", "-c512", f"-d{LOAD_SECONDS}s", f"http://127.0.0.1:{port}/api/v1/health"],
                         capture_output=True, text=True).stdout
    healthy = urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/health", timeout=2).status == 200
    p.send_signal(signal.SIGKILL)
    p.wait()
    shutil.rmtree(cwd)
    requests = next((l.split()[0] for l in out.splitlines() if "requests in" in l), "?")
    errors = [l.strip() for l in out.splitlines() if "Socket errors" in l or "Non-2xx" in l]
    print(f"server load: {requests} requests at 512 connections in {LOAD_SECONDS} s, "
          f"{'; '.join(errors) or 'no errors'}, healthy afterwards: {healthy}")
    return not errors and healthy


if __name__ == "__main__":
    results = [ostra_kills(), ostra_concurrency(), server_kills(), server_load()]
    sys.exit(0 if all(results) else 1)
