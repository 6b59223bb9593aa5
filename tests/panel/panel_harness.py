"""Starts kinovex-panel against the simulator and talks to it over loopback.

Shared by the API tests, the browser test and the benchmark. KINOVEX_BUILD_DIR names the build
folder (default: build/ at the top of the tree)."""
import http.client
import json
import os
import re
import shlex
import select
import signal
import socket
import subprocess
import time

from api_document import ApiDocument

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KINOVEX_BUILD_DIR", os.path.join(ROOT, "build"))
SIM = os.path.join(BUILD, "sim", "kinovex-sim")
PANEL = os.path.join(BUILD, "panel", "kinovex-panel")
LIBRARY = os.path.join(BUILD, "library", "libkinovexWin.so")
# The Windows panel under Wine (transport "wine"): the exe, and the link that Wine's COM1 names.
PANEL_EXE = os.environ.get("KINOVEX_PANEL_EXE")
WINE_COM1 = os.environ.get("KINOVEX_WINE_COM1")


# Every answer that request() receives is checked against the API document.
API = ApiDocument()


def sanitized():
    """True for a panel built with the address sanitizer, whose freed memory stays in quarantine:
    its footprint says nothing, and LeakSanitizer checks the memory when it exits."""
    with open(PANEL, "rb") as f:
        return b"__asan_init" in f.read()


def read_line(stream, deadline):
    """One line of a pipe, or None at end of file or when the deadline passes."""
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        byte = os.read(stream.fileno(), 1)
        if not byte:
            return line.decode() if line else None
        if byte == b"\n":
            return line.decode()
        line += byte
    return None


class Process:
    """A child started in its own process group, ended by its pid when the test is done."""

    def __init__(self, argv, env=None):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        self.lines = []

    def wait_for_line(self, pattern, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            line = read_line(self.proc.stdout, deadline)
            if line is None:
                raise RuntimeError("%s printed no line matching %r; so far: %r; stderr: %s" % (
                    self.argv[0], pattern, self.lines, self.stderr_now()))
            self.lines.append(line)
            found = re.search(pattern, line)
            if found:
                return found

    def stderr_now(self):
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stderr.read().decode(errors="replace")

    def send(self, sig):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends `sig`, waits, and returns the exit status; kills the group if it hangs."""
        self.send(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


class Panel:
    """kinovex-panel on a free loopback port: under `kinovex-sim usb`, under `kinovex-sim serial`,
    alone with the given environment and behind `prefix` (`transport` "direct"), or kinovex-panel.exe under Wine
    against `kinovex-sim serial` on COM1 (`transport` "wine"; its output goes into files, which
    keep no reader waiting for Wine's services)."""

    def __init__(self, transport, tmp_path, panel_args=(), sim_args=(), env=None, prefix=()):
        self.transport = transport
        self.log = os.path.join(str(tmp_path), "sim-%s-%d.log" % (transport, time.monotonic_ns()))
        panel = [PANEL, "--listen", "127.0.0.1:0"] + list(panel_args)
        if transport == "usb":
            argv = [SIM, "usb", "--log", self.log] + list(sim_args) + ["--"] + panel
        elif transport == "serial":
            argv = [SIM, "serial", "--log", self.log] + list(sim_args) + ["--"] + panel + [
                "--transport", "uart"]
        elif transport == "wine":
            self.out = self.log + ".out"
            self.err = self.log + ".err"
            windows = " ".join(["wine", shlex.quote(PANEL_EXE), "--listen", "127.0.0.1:0",
                                "--transport", "uart"] + [shlex.quote(a) for a in panel_args])
            script = 'ln -sfn "$KINOVEX_COM1" %s && exec %s >%s 2>%s </dev/null' % (
                shlex.quote(WINE_COM1), windows, shlex.quote(self.out), shlex.quote(self.err))
            argv = [SIM, "serial", "--log", self.log] + list(sim_args) + ["--", "sh", "-c", script]
        else:
            argv = list(prefix) + panel  # e.g. setpriv or prlimit, which exec the panel
        self.process = Process(argv, env)
        serving = r"serving (http://127\.0\.0\.1:(\d+)/)"
        try:
            if transport == "wine":
                def started():
                    if self.process.proc.poll() is not None:
                        raise RuntimeError("the Windows panel ended: %r %r" % (
                            self.output(), open(self.err, errors="replace").read()))
                    return re.search(serving, self.output())
                found = self.wait_until(started, timeout=60, what="the Windows panel to serve")
            else:
                found = self.process.wait_for_line(serving)
        except Exception:
            self.process.close()
            raise
        self.url = found.group(1)
        self.port = int(found.group(2))
        self.host = "127.0.0.1:%d" % self.port

    def panel_pid(self):
        """The panel's own pid: the simulator's child, or the process itself."""
        pid = self.process.proc.pid
        if self.transport == "direct":
            return pid
        # The simulator may start helpers of its own beside the panel: pick the panel by name.
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
        for child in children:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip() == "kinovex-panel":
                    return child
        raise RuntimeError("no kinovex-panel among the simulator's children %s" % children)

    def output(self):
        """What the Windows panel wrote on standard output, without the \\r of its line ends."""
        try:
            with open(self.out, "rb") as f:
                return f.read().decode(errors="replace").replace("\r\n", "\n")
        except FileNotFoundError:
            return ""

    def rss_kib(self):
        with open("/proc/%d/status" % self.panel_pid()) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def connection(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, connection=None, check=True):
        """(status, decoded JSON or None, response headers). A dict or list body goes as JSON.
        The answer must be one that docs/openapi.json describes, unless `check` is False."""
        own = connection is None
        conn = connection or self.connection()
        send_headers = {}
        if body is not None:
            send_headers["Content-Type"] = "application/json"
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
        send_headers.update(headers or {})
        send_headers = {k: v for k, v in send_headers.items() if v is not None}  # None: leave out
        try:
            conn.request(method, path, body=body, headers=send_headers)
            response = conn.getresponse()
            raw = response.read()
            try:
                data = json.loads(raw) if raw else None
            except ValueError:
                data = raw
            answer = dict(response.getheaders())
            if check:
                API.check(method, path, response.status, answer, data)
            return response.status, data, answer
        finally:
            if own:
                conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def put(self, path, body, **kw):
        return self.request("PUT", path, body, **kw)

    def raw(self, data, timeout=5):
        """Sends bytes on a fresh connection and returns what comes back until the panel closes
        it, or until one whole answer has come and nothing more follows for 0.3 s."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            received = b""
            try:
                while True:
                    if complete_answer(received):
                        s.settimeout(0.3)
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except (socket.timeout, ConnectionResetError):
                pass
            return received

    def wait_until(self, check, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            result = check()
            if result:
                return result
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def sim_angles(self):
        """Targets as the simulator last reported them to a read of all servos, from its log."""
        return sim_angles(self.log)

    def stop(self, sig=signal.SIGTERM):
        return self.process.stop(sig)

    def close(self):
        self.process.close()


def complete_answer(received):
    head, sep, body = received.partition(b"\r\n\r\n")
    if not sep:
        return False
    length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    return len(body) >= (int(length.group(1)) if length else 0)


def sim_angles(log):
    try:
        with open(log) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    usb = re.findall(r"bRequest=0x67 .* in: ([0-9a-f ]+) ->", text)
    serial = re.findall(r"rx g\\n\ntx ([0-9;]+)\\n", text)
    if usb:
        values = [int(v, 16) for v in usb[-1].split()]
    elif serial:
        values = [int(v) for v in serial[-1].strip(";").split(";")]
    else:
        return None
    return values[: len(values) // 2]


class SerialSim:
    """A standalone `kinovex-sim serial` on its own pseudo-terminal."""

    def __init__(self, *args):
        self.process = Process([SIM, "serial"] + list(args))
        self.path = self.process.wait_for_line(r"^(/dev/\S+)$").group(1)

    def close(self):
        self.process.close()
