"""A page on another web site, open in the same browser, tries to move a servo through the panel
with the requests a page may send without asking (no-cors POSTs carrying a request in their body).
Chromium maps the name evil.example to loopback, and a second small server serves the page."""
import http.server
import json
import threading

import pytest

from panel_harness import sim_angles
from test_panel_browser import browser, usb_panel, wait  # noqa: F401  (fixtures)

ATTACK = """<!doctype html><title>waiting</title><script>
const panel = "http://127.0.0.1:%(port)d";
const smuggled = "PUT /api/servos/1 HTTP/1.1\\r\\nHost: 127.0.0.1:%(port)d\\r\\n" +
    "Content-Type: application/json\\r\\nContent-Length: 22\\r\\nConnection: close\\r\\n\\r\\n" +
    '{"angle":77,"speed":3}';
const tries = [
    [panel + "/" + "a".repeat(9000), {}],
    [panel + "/" + "a".repeat(17000), {}],
    [panel + "/", {headers: {"Range": "bytes=99999-1"}}],
    [panel + "/api/servos/1", {}],
];
Promise.all(tries.map(([url, extra]) =>
    fetch(url, Object.assign({method: "POST", mode: "no-cors", body: smuggled}, extra))
        .then(r => r.type, e => "failed: " + e)))
    .then(results => { document.title = JSON.stringify(results); });
</script>"""


@pytest.fixture
def attacker(usb_panel):  # noqa: F811
    page = (ATTACK % {"port": usb_panel.port}).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = 2  # a connection the browser opens ahead and leaves unused

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://evil.example:%d/" % server.server_address[1]
    server.shutdown()
    server.server_close()


def test_a_page_on_another_origin_cannot_move_a_servo(browser, usb_panel, attacker):  # noqa: F811
    assert usb_panel.put("/api/servos/1", {"angle": 20, "speed": 0})[0] == 200
    browser.get(attacker)
    assert browser.execute_script("return location.hostname") == "evil.example"
    wait(browser, lambda: browser.title != "waiting", "the page's requests to settle")
    assert usb_panel.get("/api/servos/1")[1]["angle"] == 20
    # Every request reached the panel and was answered (an opaque answer, not a network error).
    assert json.loads(browser.title) == ["opaque"] * 4

    def read_back():
        status, data, _ = usb_panel.get("/api/servos")
        return status == 200 and data["servos"][1]["angle"]
    assert usb_panel.wait_until(read_back, what="a read") == 20
    assert sim_angles(usb_panel.log)[1] == 20
