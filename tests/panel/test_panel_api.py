"""The JSON API of kinovex-panel against the simulator over USB and over the serial line."""
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from panel_harness import LIBRARY, Panel, SerialSim, sanitized, sim_angles

ERROR_KEYS = {"error", "code", "message"}
# Every status the HTTP side answers with has a name of its own.
ERROR_NAMES = {400: "bad_request", 403: "forbidden", 404: "not_found", 405: "method_not_allowed",
               408: "request_timeout", 413: "payload_too_large", 431: "headers_too_large",
               501: "not_implemented", 503: "unavailable", 504: "answer_timeout",
               505: "http_version_not_supported"}
SERVO_KEYS = {"servo", "angle", "speed", "min", "max"}


def fresh_state(panel, check, what):
    """Waits for a read cycle of the worker whose state passes `check`."""
    def probe():
        status, data, _ = panel.get("/api/servos")
        return status == 200 and check(data) and data
    return panel.wait_until(probe, what=what)


def test_every_endpoint_round_trips(panel):
    status, data, headers = panel.get("/api/servos")
    assert status == 200 and headers["Content-Type"] == "application/json"
    assert [s["servo"] for s in data["servos"]] == [0, 1, 2, 3, 4]
    assert all(set(s) == SERVO_KEYS for s in data["servos"])
    assert data["transport"] == ("usb" if panel.transport == "usb" else "uart")
    assert data["at_rest"] is True and data["updated_ms"] > 1.6e12

    assert panel.put("/api/servos/2", {"angle": 120, "speed": 10})[:2] == (200, {"ok": True})
    assert panel.get("/api/servos/2")[:2] == (
        200, {"servo": 2, "angle": 120, "speed": 10, "min": 0, "max": 254})
    panel.wait_until(lambda: (sim_angles(panel.log) or [0] * 5)[2] == 120,
                     what="the simulator to hold 120 for servo 2")

    body = {"angles": [10, 20, 30, 40, 50], "speeds": [1, 2, 3, 4, 254]}
    assert panel.put("/api/servos", body)[:2] == (200, {"ok": True})
    data = fresh_state(panel, lambda d: [s["angle"] for s in d["servos"]] == body["angles"],
                       "the read-back of all servos")
    assert [s["speed"] for s in data["servos"]] == body["speeds"]

    # Limits reach the controller, which then keeps targets inside them.
    assert panel.put("/api/servos/1/limits", {"min": 30, "max": 200})[:2] == (200, {"ok": True})
    assert panel.put("/api/servos/1", {"angle": 250, "speed": 5})[0] == 200
    assert panel.get("/api/servos/1")[1] == {"servo": 1, "angle": 200, "speed": 5, "min": 30,
                                             "max": 200}
    fresh_state(panel, lambda d: d["servos"][1]["min"] == 30 and d["servos"][1]["max"] == 200,
                "the limits in the read-back")
    assert panel.put("/api/servos/1/limits", {"min": 0, "max": 254})[0] == 200

    period_ms = 20.0 if panel.transport == "usb" else 46.0
    assert panel.get("/api/motion")[:2] == (200, {"at_rest": True, "playing": None, "last": None,
                                                  "history": {"undo": 0, "redo": 0},
                                                  "period_ms": period_ms})


def test_transport_switch_reports_the_other_side_and_comes_back(panel):
    own = {"transport": "usb"} if panel.transport == "usb" else {"transport": "uart", "port": 0}
    # No controller on the other side: USB has none under the serial simulator, and serial
    # port 7 names nothing under either.
    other = {"transport": "uart", "port": 7} if panel.transport == "usb" else {"transport": "usb"}
    assert panel.put("/api/transport", other)[:2] == (200, {"ok": True})
    status, data, _ = panel.get("/api/servos")
    assert status == 502 and data["code"] == 1 and ERROR_KEYS <= set(data)
    if other["transport"] == "usb":
        assert data["message"] == (
            "controller not found: check that it is plugged in and that the udev rule "
            "70-kinovex.rules gives you access (install it, then replug the controller)")
        assert data["transport"] == "usb" and data["port"] is None
    else:
        assert "COM8" in data["message"] and data["transport"] == "uart" and data["port"] == 7
    assert panel.get("/api/motion")[0] == 502
    assert panel.put("/api/servos/0", {"angle": 1, "speed": 1})[1]["code"] == 1
    assert panel.get("/api/servos/0")[1]["code"] == 1

    assert panel.put("/api/transport", own)[:2] == (200, {"ok": True})
    assert panel.get("/api/servos")[0] == 200


# method, path, body (dict/list: JSON; str/bytes: as is), extra headers, status
BAD_REQUESTS = [
    ("PUT", "/api/servos/2", "{\"angle\": 10,", {}, 400),
    ("PUT", "/api/servos/2", [10, 20], {}, 400),
    ("PUT", "/api/servos/2", {"angle": 10, "speed": 20, "torque": 1}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": 255, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": -1, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": 1.5, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": "10", "speed": 20}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": True, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/2", {"angle": 10}, {}, 400),
    ("PUT", "/api/servos/2", '{"angle": 10, "speed": 20}\x00', {}, 400),
    ("PUT", "/api/servos/2", '{"angle": 10, "speed": 20}\x00{"angle": 11}', {}, 400),
    ("PUT", "/api/servos/2", {"angle": 10, "speed": 1e30}, {}, 400),
    ("PUT", "/api/servos/5", {"angle": 10, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/99999999999999999999", {"angle": 10, "speed": 20}, {}, 400),
    ("GET", "/api/servos/5", None, {}, 400),
    ("GET", "/api/servos/0001", None, {}, 400),
    ("PUT", "/api/servos/01", {"angle": 10, "speed": 20}, {}, 400),
    ("PUT", "/api/servos/00/limits", {"min": 0, "max": 10}, {}, 400),
    ("PUT", "/api/servos/2/limits", {"min": 100, "max": 50}, {}, 400),
    ("PUT", "/api/servos/2/limits", {"min": 0, "max": 255}, {}, 400),
    ("PUT", "/api/servos/5/limits", {"min": 0, "max": 10}, {}, 400),
    ("PUT", "/api/servos", {"angles": [1, 2], "speeds": [1]}, {}, 400),
    ("PUT", "/api/servos", {"angles": [1] * 6, "speeds": [1] * 6}, {}, 400),
    ("PUT", "/api/servos", {"angles": [], "speeds": []}, {}, 400),
    ("PUT", "/api/servos", {"angles": [1, 255], "speeds": [1, 2]}, {}, 400),
    ("PUT", "/api/transport", {"transport": "bluetooth"}, {}, 400),
    ("PUT", "/api/transport", {"transport": "uart", "port": 16}, {}, 400),
    ("PUT", "/api/transport", {"transport": "usb", "port": 0}, {}, 400),
    ("PUT", "/api/transport", {"transport": "uart"}, {}, 400),
    ("GET", "/api/servo", None, {}, 404),
    ("GET", "/api/servos/abc", None, {}, 404),
    ("GET", "/api/servos/", None, {}, 404),
    ("GET", "/api/servos/1/", None, {}, 404),
    ("GET", "/index.html/x", None, {}, 404),
    ("PUT", "/api/servos/2/speed", {"speed": 1}, {}, 404),
    ("GET", "/etc/passwd", None, {}, 404),
    ("DELETE", "/api/servos", None, {}, 405),
    ("POST", "/api/servos/1", {"angle": 1, "speed": 1}, {}, 405),
    ("GET", "/api/transport", None, {}, 405),
    ("GET", "/api/servos/1/limits", None, {}, 405),
    ("PUT", "/api/motion", {}, {}, 405),
    ("OPTIONS", "/api/servos/1", None, {"Origin": "http://evil.example"}, 405),
]


@pytest.mark.parametrize("method,path,body,headers,status", BAD_REQUESTS,
                         ids=["%s %s %d" % (c[0], c[1], i) for i, c in enumerate(BAD_REQUESTS)])
def test_bad_requests_get_json_errors(panel, method, path, body, headers, status):
    got, data, reply_headers = panel.request(method, path, body, headers)
    assert got == status
    assert set(data) == ERROR_KEYS and data["code"] == status and data["message"]
    assert data["error"] == ERROR_NAMES[status]
    if status == 405:
        assert reply_headers["Allow"]
    if re.search(r"/0[0-9]", path):
        assert "leading zeros" in data["message"], data
    # A refusal ends the connection.
    assert reply_headers["Connection"] == "close"


# Bodies refused by the one strict reading of JSON that the motion file has too, with the message
# each gets. A key twice was taken as its last value, and nesting was parsed however deep.
STRICT_BODIES = [
    ("PUT", "/api/servos/2", '{"angle": 10, "speed": 20, "angle": 201}',
     'duplicate key "angle"'),
    ("POST", "/api/motion/move", '{"angles": {"2": 10, "2": 201}}', 'angles: duplicate key "2"'),
    ("PUT", "/api/servos/2", '{"angle": ' + "[" * 10 + "1" + "]" * 10 + ', "speed": 1}',
     "line 1, column 20: arrays and objects nested more than 10 deep"),
    ("PUT", "/api/servos/2", "[" * 4096, "line 1, column 11: arrays and objects nested more than "
     "10 deep"),
    # The first unknown field in the text is named.
    ("PUT", "/api/servos/2", '{"zeta": 1, "alpha": 2}', 'unknown field "zeta"'),
]


@pytest.mark.parametrize("method,path,body,message", STRICT_BODIES,
                         ids=["%s %d" % (c[1], i) for i, c in enumerate(STRICT_BODIES)])
def test_bodies_are_read_strictly(panel, method, path, body, message):
    got, data, _ = panel.request(method, path, body, {})
    assert (got, data) == (400, {"error": "bad_request", "code": 400, "message": message})
    assert panel.get("/api/servos/2")[1]["angle"] != 201


def test_answers_for_odd_paths_and_versions(panel):
    host = panel.host.encode()
    cases = [
        # invalid UTF-8 in the path: no such path, and the message says which
        (b"GET /api/\xff\xfe HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 404),
        (b"GET /\xc3\x28 HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", 404),
        (b"GET /api/servos HTTP/2.0\r\nHost: " + host + b"\r\n\r\n", 505),
        (b"GET /api/servos HTTP/1.1\r\nHost: " + host + b"\r\nHost: " + host + b"\r\n\r\n", 403),
    ]
    for request, status in cases:
        reply = panel.raw(request)
        head, _, body = reply.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 %d " % status), (request, reply[:80])
        data = json.loads(body)
        assert data["error"] == ERROR_NAMES[status] and data["code"] == status
        assert b"connection: close" in head.lower()


def test_files_are_served_whole(panel):
    whole = panel.get("/index.html")
    assert whole[0] == 200 and whole[2]["Content-Type"] == "text/html; charset=utf-8"
    for ranges in ("bytes=0-10", "bytes=0-0,2-2,4-4," + ",".join("%d-%d" % (i, i) for i in range(6, 3000, 2)),
                   "bytes=99999-1", "lines=1-2"):
        status, body, headers = panel.get("/", headers={"Range": ranges})
        assert status == 200 and body == whole[1], ranges
        assert "Content-Range" not in headers and headers["Content-Type"] == whole[2]["Content-Type"]
    status, body, headers = panel.request("HEAD", "/panel.css")
    assert status == 200 and body is None
    assert int(headers["Content-Length"]) == len(panel.get("/panel.css")[1])


def guarded(panel):
    """(headers, body, status) cases for the Host, Origin and Content-Type checks."""
    own = "127.0.0.1:%d" % panel.port
    move = {"angle": 90, "speed": 10}
    json_type = {"Content-Type": "application/json"}
    return [
        ({"Host": "evil.example:%d" % panel.port}, None, 403),
        ({"Host": "127.0.0.1.nip.io:%d" % panel.port}, None, 403),
        ({"Host": "127.0.0.1:%d" % (panel.port + 1)}, None, 403),
        ({"Host": "127.0.0.1"}, None, 403),
        ({"Host": "10.1.2.3:%d" % panel.port}, None, 403),
        # Forms that some systems' parsers read as 127.0.0.1, and the same address as IPv6.
        ({"Host": "127.1:%d" % panel.port}, None, 403),
        ({"Host": "0x7f000001:%d" % panel.port}, None, 403),
        ({"Host": "2130706433:%d" % panel.port}, None, 403),
        ({"Host": "127.0.0.01:%d" % panel.port}, None, 403),
        ({"Host": "0177.0.0.1:%d" % panel.port}, None, 403),
        ({"Host": "[::ffff:127.0.0.1]:%d" % panel.port}, None, 403),
        ({"Origin": "http://127.1:%d" % panel.port}, move, 403),
        ({"Host": "LocalHost:%d" % panel.port}, None, 200),
        ({"Host": own}, None, 200),
        ({"Origin": "http://evil.example"}, move, 403),
        ({"Origin": "null"}, move, 403),
        ({"Origin": "https://%s" % own}, move, 403),
        ({"Origin": "http://%s/x" % own}, move, 403),
        ({"Origin": "http://%s" % own}, move, 200),
        ({"Origin": "http://localhost:%d" % panel.port}, move, 200),
        ({"Content-Type": "text/plain"}, b'{"angle": 90, "speed": 10}', 403),
        ({"Content-Type": "application/x-www-form-urlencoded"}, b"angle=90&speed=10", 403),
        ({"Content-Type": None}, b'{"angle": 90, "speed": 10}', 403),
        ({"Content-Type": "application/json; charset=utf-8"}, b'{"angle": 90, "speed": 10}', 200),
        (json_type, b"x" * 5000, 413),
    ]


def test_host_origin_and_content_type_checks(panel):
    for headers, body, status in guarded(panel):
        method, path = ("PUT", "/api/servos/3") if body is not None else ("GET", "/api/servos")
        got, data, _ = panel.request(method, path, body, headers)
        assert got == status, (headers, body)
        if status != 200:
            assert set(data) == ERROR_KEYS and data["code"] == status
    # A request without a Host header at all (HTTP/1.0).
    reply = panel.raw(b"GET /api/servos HTTP/1.0\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 403")


def test_header_limits(panel):
    # 16 KiB in total, spread over lines that are each within the server's own line limit.
    many = {"X-Pad-%d" % i: "p" * 6000 for i in range(3)}
    status, data, _ = panel.get("/api/servos", headers=many)
    assert status == 431 and data["error"] == "headers_too_large"
    assert panel.get("/api/servos", headers={"X-Pad": "p" * 6000})[0] == 200
    # One line beyond what the server reads at all: refused or dropped, and the panel lives on.
    reply = panel.raw(b"GET /api/servos HTTP/1.1\r\nHost: " + panel.host.encode() +
                      b"\r\nX-Long: " + b"l" * 20000 + b"\r\n\r\n")
    assert reply == b"" or reply.split(b" ")[1] in (b"400", b"431")
    assert panel.get("/api/servos")[0] == 200


def test_endless_header_lines_are_cut_off_while_they_arrive(panel):
    # Lines each within the server's line limit, far beyond 16 KiB in total, from several
    # clients at once: each is refused or dropped long before it ends, and the panel stays small.
    before = panel.rss_kib()
    line = b"X-Pad: " + b"p" * 8000 + b"\r\n"
    outcomes = []

    def flood():
        with socket.create_connection(("127.0.0.1", panel.port), timeout=10) as s:
            s.sendall(b"GET /api/servos HTTP/1.1\r\nHost: " + panel.host.encode() + b"\r\n")
            sent = 0
            try:
                while sent < 40 * 1024 * 1024:
                    s.sendall(line * 64)
                    sent += len(line) * 64
                s.sendall(b"\r\n")
                outcomes.append(("all sent", s.recv(64)))
            except (BrokenPipeError, ConnectionResetError):
                outcomes.append(("cut off", sent))

    threads = [threading.Thread(target=flood) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [kind for kind, _ in outcomes] == ["cut off"] * 6, outcomes
    grown = panel.rss_kib() - before
    assert sanitized() or grown < 8 * 1024, "the panel grew by %d KiB" % grown
    # A head over the limit that the client sends whole gets its answer.
    reply = panel.raw(b"GET /api/servos HTTP/1.1\r\nHost: " + panel.host.encode() + b"\r\n" +
                      line * 3 + b"\r\n")
    assert reply.startswith(b"HTTP/1.1 431") and b"headers_too_large" in reply
    assert panel.get("/api/servos")[0] == 200


def malformed(host):
    """Requests that no client should send: each gets a refusal or a closed connection."""
    head = b"PUT /api/servos/1 HTTP/1.1\r\nHost: " + host + b"\r\nContent-Type: application/json\r\n"
    chunked = b"".join(b"%x\r\n%s\r\n" % (500, b"[" * 500) for _ in range(10)) + b"0\r\n\r\n"
    nested = b"[" * 2000 + b"]" * 2000
    bad_utf8 = b'{"angle":"\xff\xfe"}'
    return [
        b"\x00\x01\x02 garbage\r\n\r\n",
        b"GET\r\n\r\n",
        b"GET /api/servos HTTP/9.9\r\nHost: " + host + b"\r\n\r\n",
        head + b"Content-Length: -5\r\n\r\n{}",
        head + b"Content-Length: 99999999999999999999\r\n\r\n{}",
        head + b"Transfer-Encoding: chunked\r\n\r\n" + chunked,
        head + b"Content-Length: %d\r\n\r\n" % len(bad_utf8) + bad_utf8,
        head + b"Content-Length: %d\r\n\r\n" % len(nested) + nested,
        head + b"Content-Length: 4096\r\n\r\n" + b"[" * 4096,
    ]


def test_malformed_requests_never_bring_the_panel_down(tmp_path):
    # The HTTP side is the same whatever the transport: one panel suffices.
    panel = Panel("usb", tmp_path)
    try:
        for request in malformed(panel.host.encode()):
            reply = panel.raw(request)
            assert reply == b"" or reply.split(b" ")[1][:1] in (b"4", b"5"), request[:60]
            assert panel.get("/api/servos")[0] == 200, request[:60]
        assert panel.stop() == 0
    finally:
        panel.close()


def smuggled(host):
    """A whole request that moves servo 1 to 77, as the body of another request."""
    move = b'{"angle":77,"speed":3}'
    return (b"PUT /api/servos/1 HTTP/1.1\r\nHost: " + host + b"\r\nContent-Type: application/json"
            b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(move) + move)


def carrier(head, body):
    return head + b"Content-Type: text/plain;charset=UTF-8\r\nContent-Length: %d\r\n\r\n" % (
        len(body)) + body


# What a page on another origin can send with a no-cors fetch (and what a client can send by
# hand), each with a request in its body: (name, request line and first headers, expected status)
SMUGGLERS = [
    ("long path", lambda h: b"POST /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: " + h + b"\r\n", 404),
    ("path beyond the head limit",
     lambda h: b"POST /" + b"a" * 17000 + b" HTTP/1.1\r\nHost: " + h + b"\r\n", 431),
    ("long header line",
     lambda h: b"POST / HTTP/1.1\r\nHost: " + h + b"\r\nX-Long: " + b"l" * 9000 + b"\r\n", 405),
    ("bad Range", lambda h: b"POST / HTTP/1.1\r\nHost: " + h + b"\r\nRange: bytes=99999-1\r\n", 405),
    ("foreign Host", lambda h: b"POST /api/servos/1 HTTP/1.1\r\nHost: evil.example\r\n", 403),
    ("change without JSON", lambda h: b"PUT /api/servos/1 HTTP/1.1\r\nHost: " + h + b"\r\n", 403),
    ("bad servo number",
     lambda h: b"PUT /api/servos/0001 HTTP/1.1\r\nHost: " + h + b"\r\n", 403),
]


@pytest.mark.parametrize("name,head,status", SMUGGLERS, ids=[c[0] for c in SMUGGLERS])
def test_no_request_hides_in_the_body_of_a_refused_one(panel, name, head, status):
    host = panel.host.encode()
    assert panel.put("/api/servos/1", {"angle": 20, "speed": 0})[0] == 200
    reply = panel.raw(carrier(head(host), smuggled(host)))
    assert reply.startswith(b"HTTP/1.1 %d " % status), reply[:80]
    assert reply.count(b"HTTP/1.1 ") == 1 and b"connection: close" in reply.lower()
    # The smuggled request reached nothing: the servo and the simulator still hold 20.
    assert panel.get("/api/servos/1")[1]["angle"] == 20
    fresh_state(panel, lambda d: d["servos"][1]["angle"] == 20, "a read after the attempt")
    assert (sim_angles(panel.log) or [None, 20])[1] == 20
    # A GET's body is its body, not a request: it is read and dropped.
    get = b"GET / HTTP/1.1\r\nHost: " + host + b"\r\nRange: bytes=x\r\n"
    reply = panel.raw(carrier(get, smuggled(host)))
    assert reply.startswith(b"HTTP/1.1 200 ") and reply.count(b"HTTP/1.1 ") == 1
    assert panel.get("/api/servos/1")[1]["angle"] == 20


def get_servo(host, version=b"1.1", extra=b""):
    return b"GET /api/servos/1 HTTP/" + version + b"\r\nHost: " + host + b"\r\n" + extra + b"\r\n"


def coded(host, codings, version=b"1.1"):
    """A GET whose body length the Transfer-Encoding leaves unknown: what follows is no request."""
    return (b"GET / HTTP/" + version + b"\r\nHost: " + host + b"\r\nTransfer-Encoding: " +
            codings + b"\r\n\r\n")


# A request, then on the same connection a move of servo 1 to 77: (name, the first request, the
# statuses answered in order). Where the first ends its connection, the move is never carried out.
PIPELINED = [
    ("Connection: close", lambda h: get_servo(h, extra=b"Connection: close\r\n"), [200]),
    ("close among other options",
     lambda h: get_servo(h, extra=b"Connection: keep-alive, Close\r\n"), [200]),
    ("HTTP/1.0", lambda h: get_servo(h, b"1.0"), [200]),
    ("HTTP/1.0 with keep-alive",
     lambda h: get_servo(h, b"1.0", b"Connection: keep-alive\r\n"), [200, 200]),
    ("HTTP/1.1", lambda h: get_servo(h), [200, 200]),
    ("a blank line before the request line", lambda h: b"\r\n" + get_servo(h), [200, 200]),
    ("blank lines after a request", lambda h: get_servo(h) + b"\r\n\n\r\n", [200, 200]),
    ("Transfer-Encoding: chunked, gzip", lambda h: coded(h, b"chunked, gzip"), [400]),
    ("Transfer-Encoding: identity", lambda h: coded(h, b"identity"), [400]),
    ("Transfer-Encoding: xchunked", lambda h: coded(h, b"xchunked"), [400]),
    ("Transfer-Encoding: chunked twice",
     lambda h: coded(h, b"chunked\r\nTransfer-Encoding: chunked"), [400]),
    ("Transfer-Encoding: gzip, chunked", lambda h: coded(h, b"gzip, chunked"), [501]),
    ("Transfer-Encoding on HTTP/1.0", lambda h: coded(h, b"chunked", b"1.0"), [400]),
]


@pytest.mark.parametrize("name,first,statuses", PIPELINED, ids=[c[0] for c in PIPELINED])
def test_pipelined_requests_follow_the_framing_and_connection_options(panel, name, first,
                                                                       statuses):
    host = panel.host.encode()
    move = b'{"angle":77,"speed":0}'
    # It ends the connection itself, so that the reply is whole once the panel closes.
    then = (b"PUT /api/servos/1 HTTP/1.1\r\nHost: " + host + b"\r\nContent-Type: application/json"
            b"\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(move) + move)
    assert panel.put("/api/servos/1", {"angle": 20, "speed": 0})[0] == 200
    reply = panel.raw(first(host) + then)
    assert [int(s) for s in re.findall(rb"HTTP/1\.1 (\d{3}) ", reply)] == statuses, reply[-300:]
    head = reply.partition(b"\r\n\r\n")[0].lower()
    assert (b"connection: close" in head) == (len(statuses) == 1), head
    if b" HTTP/1.0\r\n" in first(host) and len(statuses) == 2:
        assert b"connection: keep-alive" in head  # else an HTTP/1.0 client closes
    if statuses[0] >= 400:
        assert json.loads(reply.partition(b"\r\n\r\n")[2])["error"] == ERROR_NAMES[statuses[0]]
    assert panel.get("/api/servos/1")[1]["angle"] == (77 if len(statuses) == 2 else 20)


def test_expect_100_continue(panel):
    host = panel.host.encode()
    body = b'{"angle":31,"speed":0}'
    # (Host header, what comes before the body is sent, the final status)
    for sent_host, first, final in ((host, b"HTTP/1.1 100 Continue\r\n\r\n", 200),
                                    (b"evil.example", b"HTTP/1.1 403 ", 403)):
        with socket.create_connection(("127.0.0.1", panel.port), timeout=5) as s:
            s.sendall(b"PUT /api/servos/4 HTTP/1.1\r\nHost: " + sent_host +
                      b"\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body))
            answer = s.recv(len(first))
            assert answer == first, answer
            if final == 200:
                s.sendall(body)
                answer = s.recv(65536)
                assert answer.startswith(b"HTTP/1.1 200 "), answer
    assert panel.get("/api/servos/4")[1]["angle"] == 31


def test_connection_limit_and_slow_clients(panel):
    idle, refused = [], []
    try:
        for _ in range(64):
            idle.append(socket.create_connection(("127.0.0.1", panel.port)))
        # Beyond the limit the refusal comes at once, however many connections wait: 150 more,
        # each answered while the earlier ones are still open.
        slowest = 0
        for _ in range(150):
            start = time.monotonic()
            s = socket.create_connection(("127.0.0.1", panel.port), timeout=5)
            refused.append(s)
            assert s.recv(12) == b"HTTP/1.1 503"
            slowest = max(slowest, time.monotonic() - start)
        # 50 ms is the goal (docs/performance.md); the bound holds on a loaded machine.
        assert slowest < 0.5, slowest
        status, data, headers = panel.get("/api/servos")
        assert status == 503 and data["error"] == "unavailable"
        assert headers["Connection"] == "close"
        # Idle connections time out, and then there is room again.
        for s in idle:
            s.settimeout(10)
            assert s.recv(1) == b""
    finally:
        for s in idle + refused:
            s.close()
    panel.wait_until(lambda: panel.get("/api/servos")[0] == 200, what="room for a connection")


@pytest.mark.parametrize("where", ["chunk extension", "trailer"])
def test_a_chunked_body_cannot_make_the_panel_buffer_without_bound(panel, where):
    # Only the body has a limit once the head is in: a chunk's size line or a trailer field was
    # buffered whole however long, megabytes a second for the 5 s of the request.
    body = b'{"angle": 33, "speed": 0}'
    head = (b"PUT /api/servos/1 HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n" % panel.host.encode())
    start = b"%x;x=" % len(body) if where == "chunk extension" else (
        b"%x\r\n%s\r\n0\r\nX-Trailer: " % (len(body), body))
    with socket.create_connection(("127.0.0.1", panel.port), timeout=5) as s:
        try:
            s.sendall(head + start)
            for _ in range(64):  # up to 4 MiB
                s.sendall(b"a" * 65536)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except ConnectionResetError:
            pass
    assert answer.startswith(b"HTTP/1.1 413 "), answer[:100]
    assert b'"error":"payload_too_large"' in answer


def test_a_request_that_never_completes_gets_408_at_its_deadline(panel):
    # Two clients at once: one sends a header line a second, which never trips a read timeout;
    # the other stops in the middle of its head. The whole request has 5 s, then its 408.
    results = {}

    def client(name, trickle):
        with socket.create_connection(("127.0.0.1", panel.port), timeout=15) as s:
            start = time.monotonic()
            s.sendall(b"GET /api/servos HTTP/1.1\r\nHost: " + panel.host.encode() + b"\r\n")
            reply = None
            try:
                while reply is None and time.monotonic() - start < 12:
                    s.settimeout(1.0)
                    try:
                        reply = s.recv(65536)
                    except socket.timeout:
                        if trickle:
                            s.sendall(b"X-Slow: 1\r\n")
            except (BrokenPipeError, ConnectionResetError):
                reply = b""
            results[name] = (reply, time.monotonic() - start)

    threads = [threading.Thread(target=client, args=(name, name == "trickle"))
               for name in ("trickle", "stalled")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, (reply, took) in results.items():
        assert reply is not None, name + ": still open after 12 s"
        assert reply.startswith(b"HTTP/1.1 408") and b"request_timeout" in reply, (name, reply[:80])
        assert 4 < took < 9, (name, took)
    assert panel.get("/api/servos")[0] == 200


def test_burst_of_writes_to_one_servo_ends_at_the_last_value(panel):
    before = panel.rss_kib()
    failures = []

    def writer(offset):
        conn = panel.connection()
        try:
            for i in range(111):
                status, data, _ = panel.put("/api/servos/3", {"angle": (offset * 7 + i) % 200,
                                                              "speed": i % 254}, connection=conn)
                if (status, data) != (200, {"ok": True}):
                    failures.append((status, data))
        finally:
            conn.close()

    threads = [threading.Thread(target=writer, args=(t,)) for t in range(9)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    # The 1,000th write comes last.
    assert panel.put("/api/servos/3", {"angle": 222, "speed": 33})[:2] == (200, {"ok": True})
    assert panel.get("/api/servos/3")[1]["angle"] == 222
    panel.wait_until(lambda: (sim_angles(panel.log) or [0] * 5)[3] == 222,
                     what="the simulator to hold the last value")
    grown = panel.rss_kib() - before
    assert sanitized() or grown < 8 * 1024, "the panel grew by %d KiB" % grown


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_stops_cleanly_on_a_signal_with_a_client_connected(tmp_path, sig):
    p = Panel("usb", tmp_path)
    try:
        conn = p.connection()
        assert p.get("/api/servos", connection=conn)[0] == 200
        began = time.monotonic()
        assert p.stop(sig) == 0
        assert time.monotonic() - began < 8
        assert p.process.proc.stdout.read().decode().strip().endswith("kinovex-panel: stopped")
        conn.close()
    finally:
        p.close()


def test_silent_controller_keeps_the_api_responsive_and_recovers(tmp_path):
    """The serial path of the panel's port is a link that the test points at a normal and at a
    silent simulator in turn: the same port goes quiet mid-session and then answers again."""
    normal = SerialSim("--log", str(tmp_path / "normal.log"))
    silent = SerialSim("--silent")
    link = str(tmp_path / "com1")

    def point_at(path):
        os.symlink(path, link + ".new")
        os.replace(link + ".new", link)

    point_at(normal.path)
    env = dict(os.environ, KINOVEX_COM1=link)
    p = Panel("direct", tmp_path, ["--transport", "uart"], env=env)
    try:
        assert p.get("/api/servos")[0] == 200
        point_at(silent.path)
        p.wait_until(lambda: p.get("/api/servos")[0] == 502, what="the panel to report silence")
        # Reads come from the worker's latest results while it waits out 1 s per call.
        for _ in range(10):
            began = time.monotonic()
            status, data, _ = p.get("/api/servos")
            assert time.monotonic() - began < 0.5
            assert status == 502 and data["code"] == 2 and data["error"] == "device_read"
            assert p.get("/api/motion")[0] == 502
            time.sleep(0.05)
        status, data, _ = p.put("/api/servos/0", {"angle": 40, "speed": 4})
        assert status == 502 and data["code"] == 3
        assert p.get("/api/servos/0")[1]["code"] == 2

        # 60 clients read one servo each at once: every read waits at most its request's 5 s
        # (answered 502 when the controller's turn came, 504 when the deadline came first), and
        # meanwhile the snapshot reads are answered at once.
        answers = []

        def read_one(nr):
            began = time.monotonic()
            status, data, _ = p.get("/api/servos/%d" % nr, connection=p.connection(timeout=15))
            answers.append((status, data["error"], time.monotonic() - began))

        readers = [threading.Thread(target=read_one, args=(i % 5,)) for i in range(60)]
        for t in readers:
            t.start()
        time.sleep(0.5)
        for _ in range(5):
            began = time.monotonic()
            assert p.get("/api/servos")[0] == 502
            assert time.monotonic() - began < 0.5
        for t in readers:
            t.join()
        assert {(status, error) for status, error, _ in answers} <= {
            (502, "device_read"), (504, "device_timeout")}, answers
        assert (504, "device_timeout") in {(status, error) for status, error, _ in answers}
        assert max(took for _, _, took in answers) < 6.5, answers

        point_at(normal.path)
        p.wait_until(lambda: p.get("/api/servos")[0] == 200, what="the panel to recover")
        assert p.put("/api/servos/0", {"angle": 40, "speed": 4})[:2] == (200, {"ok": True})
        p.wait_until(lambda: (sim_angles(str(tmp_path / "normal.log")) or [0])[0] == 40,
                     what="the simulator to take the write after recovery")
        assert p.stop() == 0
    finally:
        p.close()
        normal.close()
        silent.close()


def test_listen_options(tmp_path):
    p = Panel("usb", tmp_path, ["--servos", "3"])
    try:
        assert len(p.get("/api/servos")[1]["servos"]) == 3
        assert p.get("/api/servos/3")[0] == 400
        assert p.stop() == 0
        assert "warning" not in p.process.stderr_now()
    finally:
        p.close()
    # Any other address gets a warning: test_a_panel_beyond_loopback_... (in a namespace).
    for bad in (["--listen", "127.0.0.1"], ["--listen", "host:80"], ["--listen", "127.1:80"],
                ["--listen", "0x7f000001:80"], ["--listen", "[fe80::1%lo]:80"], ["--servos", "32"],
                ["--transport", "can"], ["--port", "16"], ["--frobnicate"]):
        proc = __import__("subprocess").run([os.path.join(os.path.dirname(LIBRARY), "..", "panel",
                                                          "kinovex-panel")] + bad,
                                            capture_output=True, text=True, timeout=10)
        assert proc.returncode == 2 and "Usage:" in proc.stderr, bad


PANEL = os.path.join(os.path.dirname(LIBRARY), "..", "panel", "kinovex-panel")


def test_a_failed_save_names_the_motion_file_but_not_its_folder(tmp_path):
    # The folder goes away under the panel (root may write anywhere, so no mode bit would do).
    folder = tmp_path / "private-folder"
    folder.mkdir()
    p = Panel("direct", tmp_path, ["--transport", "uart", "--port", "15", "--motion-file",
                                   str(folder / "poses.json")])
    try:
        folder.rmdir()
        status, data, _ = p.put("/api/motion/file", {"format": "kinovex-motion", "version": 1,
                                                     "servos": 5})
        assert status == 500 and data["error"] == "motion_file_not_saved", data
        assert "poses.json" in data["message"] and "private-folder" not in data["message"], data
        assert p.stop() == 0
    finally:
        p.close()


MINIMAL = {"format": "kinovex-motion", "version": 1, "servos": 5}
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def other_program_writes(path):
    path.write_text(json.dumps(dict(MINIMAL, poses={"theirs": {"0": 1}})))


# What the owner of the motion file meant is kept: (case, prefix of the panel, what happens to
# the file after the start, the document saved, status, error, words of the message). The
# rename replaced a read-only file, SIGXFSZ ended the panel at a file-size limit and left its
# temporary file, and another program's change was overwritten without a word.
KEPT = [
    ("read-only", NOBODY, lambda path: path.chmod(0o444), MINIMAL, 500,
     "motion_file_not_saved", "cannot write poses.json: Permission denied"),
    ("file-size limit", ["prlimit", "--fsize=16384"], None,
     dict(MINIMAL, poses={"p%d" % i: {"0": 1} for i in range(2000)}), 500,
     "motion_file_not_saved", "cannot write poses.json: File too large"),
    ("changed by another program", [], other_program_writes, MINIMAL, 409,
     "motion_file_changed", "poses.json was changed by another program since the panel read it"),
]


@pytest.mark.parametrize("case,prefix,after_start,document,status,error,words", KEPT,
                         ids=[c[0] for c in KEPT])
def test_the_motion_file_is_kept_as_its_owner_meant(case, prefix, after_start, document, status,
                                                    error, words):
    # A folder that nobody (the user of the first case) may enter and write.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o777)
        path = pathlib.Path(folder) / "poses.json"
        path.write_text(json.dumps(dict(MINIMAL, poses={"mine": {"0": 2}})))
        p = Panel("direct", folder, ["--transport", "uart", "--port", "15", "--motion-file",
                                     str(path)], prefix=prefix)
        try:
            if after_start:
                after_start(path)
            before = path.read_bytes()
            got, data, _ = p.put("/api/motion/file", document)
            assert (got, data["error"]) == (status, error), data
            assert words in data["message"], data
            assert path.read_bytes() == before
            assert os.listdir(folder) == ["poses.json"]
            assert p.get("/api/motion/file")[1]["poses"] == {"mine": {"0": 2}}
            assert p.stop() == 0
        finally:
            p.close()


def test_ipv4_loopback_through_ipv6_is_loopback():
    stderr = subprocess_run([PANEL, "--listen", "[::ffff:127.0.0.1]:0", "--transport", "uart",
                             "--port", "15"], r"serving http://\[::ffff:127\.0\.0\.1\]:\d+/")
    assert "warning" not in stderr, stderr


def test_help_version_and_the_word_serial():
    helped = subprocess.run([PANEL, "--help"], capture_output=True, text=True, timeout=10)
    assert helped.returncode == 0 and helped.stdout.startswith("Usage: kinovex-panel")
    assert helped.stderr == ""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                           "CMakeLists.txt")) as f:
        version = re.search(r"project\(Kinovex VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
    shown = subprocess.run([PANEL, "--version"], capture_output=True, text=True, timeout=10)
    assert (shown.returncode, shown.stdout, shown.stderr) == (0, "kinovex-panel %s\n" % version, "")
    # "serial", the simulator's word, is the same as "uart".
    stderr = subprocess_run([PANEL, "--listen", "127.0.0.1:0", "--transport", "serial",
                             "--port", "15"], "uart port 15")
    assert "Usage" not in stderr


def listener(address, options):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for option in options:
        s.setsockopt(socket.SOL_SOCKET, option, 1)
    s.bind((address, 0))
    s.listen()
    return s


# Who holds the port first: (name, its address and socket options; None: another panel). The
# panel after it must not start.
HOLDERS = [
    ("another panel", None),
    ("a listener", ("127.0.0.1", ())),
    ("a listener with SO_REUSEADDR", ("127.0.0.1", (socket.SO_REUSEADDR,))),
    ("a listener with SO_REUSEPORT", ("127.0.0.1", (socket.SO_REUSEPORT,))),
    ("a listener with both", ("127.0.0.1", (socket.SO_REUSEADDR, socket.SO_REUSEPORT))),
    ("a listener on every address", ("0.0.0.0", (socket.SO_REUSEADDR,))),
]


@pytest.mark.parametrize("name,holder", HOLDERS, ids=[h[0] for h in HOLDERS])
def test_a_port_in_use_stops_the_panel(tmp_path, name, holder):
    first = None
    held = None
    try:
        if holder is None:
            first = Panel("direct", tmp_path, ["--transport", "uart", "--port", "15"])
            port = first.port
        else:
            held = listener(*holder)
            port = held.getsockname()[1]
        second = subprocess.run([PANEL, "--listen", "127.0.0.1:%d" % port, "--transport", "uart",
                                 "--port", "15"], capture_output=True, text=True, timeout=10)
        assert second.returncode == 1, name
        assert second.stderr == ("kinovex-panel: cannot listen on 127.0.0.1:%d: Address already "
                                 "in use\n" % port)
        assert second.stdout == ""
        if first is not None:
            assert first.get("/api/motion")[0] == 502  # the first still serves (nothing there)
            assert first.stop() == 0
            # ...and once it has stopped, the port is free again at once.
            again = Panel("direct", tmp_path, ["--listen", "127.0.0.1:%d" % port, "--transport",
                                               "uart", "--port", "15"])
            assert again.port == port
            again.close()
    finally:
        if first is not None:
            first.close()
        if held is not None:
            held.close()


def subprocess_run(argv, expect="serving"):
    """Starts a panel, waits for its first line on stdout, stops it; returns its stderr."""
    from panel_harness import Process
    process = Process(argv)
    try:
        process.wait_for_line(expect)
        assert process.stop() == 0
        return process.proc.stderr.read().decode()
    finally:
        process.close()


KEY = "k3y-of-the.test_panel~0123456789"
MOTION_DOC = {"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"p": {"1": 99}}}
# Every route, with a body that would change something: (method, path, body).
ROUTES = [
    ("GET", "/", None), ("HEAD", "/", None), ("GET", "/index.html", None),
    ("GET", "/panel.js", None), ("GET", "/motion.js", None), ("GET", "/panel.css", None),
    ("GET", "/favicon.svg", None), ("GET", "/api/servos", None),
    ("PUT", "/api/servos", {"angles": [99, 99], "speeds": [0, 0]}), ("GET", "/api/servos/1", None),
    ("PUT", "/api/servos/1", {"angle": 99, "speed": 0}),
    ("PUT", "/api/servos/1/limits", {"min": 99, "max": 100}), ("GET", "/api/motion", None),
    ("GET", "/api/motion/file", None), ("PUT", "/api/motion/file", MOTION_DOC),
    ("POST", "/api/motion/move", {"angles": {"1": 99}, "in_ms": 100}),
    ("POST", "/api/motion/pose", {"name": "p", "in_ms": 100}), ("POST", "/api/motion/play", {}),
    ("POST", "/api/motion/stop", {}), ("PUT", "/api/transport", {"transport": "uart", "port": 7}),
    ("GET", "/no/such/path", None), ("DELETE", "/api/servos", None),
]


@pytest.fixture(scope="module")
def keyed(tmp_path_factory):
    """A panel on loopback that requires a key, from a file so that the rows know it."""
    tmp = tmp_path_factory.mktemp("keyed")
    key_file = tmp / "key"
    key_file.write_text(KEY + "\n")
    key_file.chmod(0o600)
    p = Panel("usb", tmp, ["--token-file", str(key_file), "--require-token",
                           "--motion-file", str(tmp / "motion.json")])
    p.motion_file = tmp / "motion.json"
    yield p
    try:
        assert p.stop() == 0
    finally:
        p.close()


def carriers(port):
    """How a request may come with a key: (name, headers, query, let in)."""
    cookie = "kinovex_token_%d=" % port
    return [
        ("no key", {}, "", False),
        ("a wrong cookie", {"Cookie": cookie + KEY[:-1] + "x"}, "", False),
        ("the key cut short", {"Cookie": cookie + KEY[:-1]}, "", False),
        ("the key and more", {"Authorization": "Bearer " + KEY + "x"}, "", False),
        ("an empty cookie", {"Cookie": cookie}, "", False),
        ("another port's cookie", {"Cookie": "kinovex_token_%d=%s" % (port + 1, KEY)}, "", False),
        ("a wrong bearer", {"Authorization": "Bearer " + KEY.upper()}, "", False),
        ("the key as Basic", {"Authorization": "Basic " + KEY}, "", False),
        ("the key in a query", {}, "?token=" + KEY, None),  # only the page's address takes it
        ("the cookie", {"Cookie": "theme=dark; %s%s; x=1" % (cookie, KEY)}, "", True),
        ("a bearer", {"Authorization": "bearer " + KEY}, "", True),
    ]


def test_a_panel_that_requires_its_key_does_nothing_without_it(keyed):
    before = keyed.get("/api/servos/1", headers={"Authorization": "Bearer " + KEY})[1]
    for name, headers, query, let_in in carriers(keyed.port):
        for method, path, body in ROUTES:
            page = method in ("GET", "HEAD") and path == "/"
            if let_in or (let_in is None and page):
                continue
            status, data, reply = keyed.request(method, path + query, body, headers)
            assert status == 401, (name, method, path, status, data)
            assert reply["WWW-Authenticate"].startswith("Bearer")
            assert reply["Connection"] == "close" and "Set-Cookie" not in reply
            if method != "HEAD":
                assert data["error"] == "unauthorized" and data["code"] == 401, data
                assert KEY[:-1] not in data["message"] and KEY.upper() not in data["message"]
    # Nothing was done: no write reached the servo, no motion file was made, the transport holds.
    headers = {"Authorization": "Bearer " + KEY}
    assert keyed.get("/api/servos/1", headers=headers)[1] == before
    fresh = keyed.wait_until(lambda: (sim_angles(keyed.log) or [None] * 2)[1] is not None and
                             keyed.get("/api/servos", headers=headers), what="a read")
    assert fresh[1]["transport"] == "usb" and fresh[1]["servos"][1]["angle"] != 99
    assert sim_angles(keyed.log)[1] != 99
    assert not keyed.motion_file.exists()


def test_the_key_lets_in_and_the_page_address_hands_it_over(keyed):
    for name, headers, query, let_in in carriers(keyed.port):
        if not let_in:
            continue
        for method, path, body in ROUTES:
            if path == "/api/transport":
                body = {"transport": "usb"}
            status = keyed.request(method, path, body, headers)[0]
            assert status not in (401, 403), (name, method, path, status)
    assert keyed.get("/api/servos/1", headers={"Authorization": "Bearer " + KEY})[1]["angle"] == 99
    # The address kinovex-panel printed: the page, and the cookie that carries the key from then
    # on; the page's scripts cannot read it, and no other site's request carries it.
    status, _, headers = keyed.get("/?token=" + KEY)
    assert status == 200
    assert headers["Set-Cookie"] == ("kinovex_token_%d=%s; HttpOnly; SameSite=Strict; Path=/"
                                     % (keyed.port, KEY))
    cookie = headers["Set-Cookie"].split(";")[0]
    assert keyed.get("/api/servos", headers={"Cookie": cookie})[0] == 200
    for wrong in ("/?token=" + KEY[:-1], "/?token=", "/?x=" + KEY, "/index.html?token=" + KEY):
        status, _, headers = keyed.get(wrong)
        assert status == 401 and "Set-Cookie" not in headers, wrong
    assert KEY not in "".join(keyed.process.lines)  # a key of one's own file is not printed


def test_a_panel_on_loopback_asks_for_no_key(panel):
    status, _, headers = panel.get("/?token=" + KEY)
    assert status == 200 and "Set-Cookie" not in headers
    assert "token" not in panel.process.lines[-1]


def key_file_cases():
    """(name, how to make the file, the end of the message)"""
    def file(mode, text):
        def make(path):
            path.write_text(text)
            path.chmod(mode)
        return make

    def foreign(path):
        if os.geteuid() != 0:
            pytest.skip("only root can give a file to another user")
        file(0o600, KEY)(path)
        os.chown(path, 65534, 65534)
    return [
        ("readable by others", file(0o644, KEY), "others may read it (mode 0644); make it "
                                                 "private (chmod 600)"),
        ("writable by the group", file(0o620, KEY), "others may write it (mode 0620); make it "
                                                    "private (chmod 600)"),
        ("another user's", foreign, "it belongs to another user, who could change the key"),
        ("a folder", lambda path: path.mkdir(), "not a regular file"),
        ("missing", lambda path: None, "cannot read it: No such file or directory"),
        ("too short", file(0o600, "0123456789abcde\n"), "the key must be one line of 16 to 256 "
                                                        "letters, digits or - . _ ~"),
        ("two lines", file(0o600, KEY + "\n" + KEY + "\n"), "the key must be one line"),
        ("a space", file(0o600, KEY + " " + KEY), "the key must be one line"),
        ("too long", file(0o600, "k" * 257), "the key must be one line"),
    ]


@pytest.mark.parametrize("name,make,message", key_file_cases(), ids=[c[0] for c in key_file_cases()])
def test_a_key_file_that_is_not_private_and_plain_is_refused(tmp_path, name, make, message):
    path = tmp_path / "key"
    make(path)
    done = subprocess.run([PANEL, "--listen", "127.0.0.1:0", "--transport", "uart", "--port", "15",
                           "--token-file", str(path)], capture_output=True, text=True, timeout=10)
    assert done.returncode == 1, done
    assert done.stderr.startswith("kinovex-panel: --token-file %s: " % path), done.stderr
    assert message in done.stderr and KEY not in done.stderr
    assert done.stdout == ""


# Run inside the namespace: requests to the panel on the namespace's own address, as another
# machine would make them. argv: port, key. Prints one JSON line per request.
NETWORK_CLIENT = r"""
import http.client, json, sys
port, key = int(sys.argv[1]), sys.argv[2]
def ask(method, path, body=None, headers=()):
    conn = http.client.HTTPConnection("192.0.2.1", port, timeout=10)
    headers = dict(headers, Host="192.0.2.1:%d" % port)
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body and json.dumps(body), headers=headers)
    r = conn.getresponse()
    data = r.read()
    print(json.dumps([r.status, r.getheader("Set-Cookie"), data.decode(errors="replace")]))
    conn.close()
    return r.getheader("Set-Cookie")
move = {"angle": 77, "speed": 0}
ask("PUT", "/api/servos/1", move)
ask("PUT", "/api/servos/1", move, {"Authorization": "Bearer " + key[:-1]})
ask("PUT", "/api/motion/file", {"format": "kinovex-motion", "version": 1, "servos": 5})
ask("GET", "/")
cookie = ask("GET", "/?token=" + key).split(";")[0]
ask("PUT", "/api/servos/1", {"angle": 55, "speed": 0}, {"Cookie": cookie})
ask("GET", "/api/servos/1", None, {"Cookie": cookie})
"""


@pytest.fixture
def namespace():
    """A network namespace of the test's own with only its loopback device, up, and 192.0.2.1 on
    it: a panel on 0.0.0.0 there is reachable from nowhere else."""
    if os.geteuid() != 0 or not shutil.which("ip"):
        pytest.skip("a network namespace needs root and ip(8)")
    name = "kinovex-panel-%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("ip netns add is not possible here: " + made.stderr.strip())
    try:
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"]):
            subprocess.run(["ip", "netns", "exec", name] + command, check=True)
        yield name
    finally:
        subprocess.run(["ip", "netns", "del", name], check=True)


def test_a_panel_beyond_loopback_lets_in_only_who_has_the_key(tmp_path, namespace):
    from panel_harness import SIM, Process
    log = str(tmp_path / "sim.log")
    motion = tmp_path / "motion.json"
    panel = Process(["ip", "netns", "exec", namespace, SIM, "serial", "--log", log, "--", PANEL,
                     "--listen", "0.0.0.0:0", "--transport", "uart", "--motion-file", str(motion)])
    try:
        found = panel.wait_for_line(r"serving http://0\.0\.0\.0:(\d+)/\?token=([0-9a-f]{48}) ")
        port, key = found.group(1), found.group(2)
        client = subprocess.run(["ip", "netns", "exec", namespace, "/usr/bin/python3", "-c",
                                 NETWORK_CLIENT, port, key], capture_output=True, text=True,
                                timeout=60)
        assert client.returncode == 0, client.stderr
        answers = [json.loads(line) for line in client.stdout.splitlines()]
        assert [status for status, _, _ in answers] == [401, 401, 401, 401, 200, 200, 200]
        assert answers[4][1].startswith("kinovex_token_%s=%s; HttpOnly; SameSite=Strict" % (
            port, key))
        assert json.loads(answers[6][2])["angle"] == 55
        assert not motion.exists()
        assert key not in "".join(answers[i][2] for i in range(4))
        assert panel.stop() == 0
        stderr = panel.proc.stderr.read().decode()
        assert "warning: listening on 0.0.0.0, which other machines can reach" in stderr
        assert key not in stderr
        # The simulator was told to move servo 1 to 55, and never to 77.
        with open(log) as f:
            text = f.read()
        assert "rx q1;55;" in text and "rx q1;77;" not in text
    finally:
        panel.close()


def test_usb_serial_pattern_selects_the_controller(tmp_path):
    with open(LIBRARY, "rb") as f:
        if b"KINOVEX_USB_SERIAL" not in f.read():
            pytest.skip("this library does not select by serial number")
    for pattern, status in (("KVX0001", 200), ("OTHER*", 502)):
        p = Panel("usb", tmp_path, ["--usb-serial", pattern], ["--serial-number", "KVX0001"])
        try:
            assert p.get("/api/servos")[0] == status, pattern
            assert p.stop() == 0
        finally:
            p.close()
