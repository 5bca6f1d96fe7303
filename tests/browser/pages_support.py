"""What the browser tests stand on: a real Beaconhall service with its pages on, in a scratch folder
of its own, its users made with its own command on a pseudo-terminal; devicesim feeding it; headless
Chromium driven by Selenium; a proxy that can drop the browser's connections; a tile server."""

import http.server
import os
import pty
import random
import select
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BINARY_DIR = os.environ.get("KESTA_BINARY_DIR", "")
BEACONHALL = os.path.join(BINARY_DIR, "positioning/ui/Beaconhall")
DEVICESIM = os.path.join(BINARY_DIR, "tools/devicesim/devicesim")
# Where tests leave their screenshots, to be looked at.
SCREENSHOTS = os.environ.get("KESTA_SCREENSHOTS", os.path.join(BINARY_DIR, "tests/browser/screenshots"))


def free_port():
    """A free port below the kernel's range for outgoing connections: one from that range is soon
    the local end of some other test's connection, and a server started on it finds it taken."""
    lowest_ephemeral = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            lowest_ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        if lowest_ephemeral - 10000 <= 1000:
            break
        port = random.randrange(10000, lowest_ephemeral)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_for(condition, timeout=15, every=0.1):
    """The condition's value once it is true; None after the timeout."""
    until = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > until:
            return None
        time.sleep(every)


def chromium_paths():
    browser = os.environ.get("KESTA_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("KESTA_CHROMEDRIVER") or shutil.which("chromedriver")
    return browser, driver


def skip_without_browser():
    """Skips unless Chromium, its driver and Selenium are here; where the test command insists on
    the browser (KESTA_BROWSER_REQUIRED=1) their absence fails instead."""
    browser, driver = chromium_paths()
    missing = []
    if not browser:
        missing.append("chromium")
    if not driver:
        missing.append("chromedriver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if not os.path.exists(BEACONHALL):
        missing.append("Beaconhall (built without windows)")
    if missing:
        text = "missing: " + ", ".join(missing)
        if os.environ.get("KESTA_BROWSER_REQUIRED") == "1":
            raise AssertionError(text)
        raise unittest.SkipTest(text)


def open_browser(profile, width=1366, height=768, phone=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    browser, driver = chromium_paths()
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    # No connection leaves the machine: nothing in the background, no updates, no sync.
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height), "--lang=pl"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        # Chromium will not start as root with its sandbox.
        options.add_argument("--no-sandbox")
    if phone:
        # A phone's screen: a window cannot be made that narrow, the page's view can.
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 1, "touch": True}})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # Dates and times in the page's fields as a Polish browser shows them.
    env = dict(os.environ, LANGUAGE="pl", LANG="pl_PL.UTF-8")
    return webdriver.Chrome(service=Service(executable_path=driver, env=env), options=options)


def add_user(folder, name, password):
    """Beaconhall's own command, typed into as on a terminal: the password twice."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(os.path.join(folder, "Beaconhall"), ["./Beaconhall", "--www-uzytkownik", name])
    output = b""
    answered = 0
    until = time.monotonic() + 30
    while time.monotonic() < until:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        if output.count(b": ") > answered and answered < 2:
            answered += 1
            os.write(fd, password.encode() + b"\n")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("adding the user failed: " + output.decode(errors="replace"))


class PagesServer:
    """Beaconhall as a service with its pages on, in a folder of its own (its runtime folder too, so
    its single-instance lock meets no other)."""

    def __init__(self, users=None, sections="", files=None):
        self.folder = tempfile.mkdtemp(prefix="kesta-www-")
        os.chmod(self.folder, 0o700)
        os.makedirs(os.path.join(self.folder, "dane"))
        target = os.path.join(self.folder, "Beaconhall")
        try:
            os.link(BEACONHALL, target)
        except OSError:
            shutil.copy2(BEACONHALL, target)
        for name, data in (files or {}).items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        self.sections = sections if "[Mapa]" in sections else sections + "[Mapa]\r\nKafelki=\r\n"
        self.process = None
        self.write_settings(free_port(), free_port())
        for name, password in (users or {"jan": "tajnehaslo1"}).items():
            add_user(self.folder, name, password)
        # A port found free can be taken before the server listens on it: then again on others.
        for _ in range(5):
            if self.start():
                return
            self.write_settings(free_port(), free_port())
        raise AssertionError("Beaconhall did not start: " + self.errors())

    def write_settings(self, device_port, web_port):
        self.device_port, self.web_port = device_port, web_port
        with open(os.path.join(self.folder, "serwer.ini"), "w", newline="") as f:
            f.write("[Ustawienia]\r\nPort=%d\r\nKatalog=dane\r\nOdpytywac=0\r\n[Www]\r\nPort=%d\r\n%s"
                    % (device_port, web_port, self.sections))

    def start(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder, QT_QPA_PLATFORM="offscreen")
        with open(os.path.join(self.folder, "service.err"), "w") as err, \
                open(os.path.join(self.folder, "service.out"), "w") as out:
            self.process = subprocess.Popen(["./Beaconhall", "--usluga"], cwd=self.folder, env=env, stdout=out,
                                            stderr=err)
        # The pages listen, or have failed, before the devices' listener starts.
        ok = wait_for(lambda: self.process.poll() is not None or accepts(self.device_port), 30)
        # Another program's listener on a port found free answers too: ours has then said so and ends.
        time.sleep(0.3)
        if ok and self.process.poll() is None and "port jest już zajęty" not in self.errors():
            return True
        self.stop()
        return False

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.web_port, path)

    def errors(self):
        try:
            with open(os.path.join(self.folder, "service.err"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def devicesim(self, *arguments, background=False):
        command = [DEVICESIM, "--port", str(self.device_port), "--quiet"] + list(arguments)
        if background:
            return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            raise AssertionError("devicesim failed: " + done.stdout.decode(errors="replace"))
        return done.stdout.decode()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


class DroppingProxy:
    """A TCP relay on loopback between the browser and the server; drop() closes every connection
    and refuses new ones until restore(), as a lost network does."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.port = free_port()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.open = []
        self.cut = False
        self.running = True
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.cut:
                    client.close()
                    continue
                try:
                    server = socket.create_connection(("127.0.0.1", self.target_port))
                except OSError:
                    client.close()
                    continue
                self.open += [client, server]
            threading.Thread(target=self.pipe, args=(client, server), daemon=True).start()
            threading.Thread(target=self.pipe, args=(server, client), daemon=True).start()

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def drop(self):
        with self.lock:
            self.cut = True
            for s in self.open:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            self.open = []

    def restore(self):
        with self.lock:
            self.cut = False

    def close(self):
        self.running = False
        self.drop()
        self.listener.close()


def png(width, height, rgb):
    """A PNG of one colour."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class TileServer:
    """An XYZ tile server on loopback: every tile one colour; counts what it was asked."""

    def __init__(self):
        tile = png(256, 256, (200, 230, 201))
        asked = self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(tile)))
                self.end_headers()
                self.wfile.write(tile)

            def log_message(self, *args):
                pass

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
