"""kinovex-panel.exe under Wine against `kinovex-sim serial` on COM1: the API's main rows (the same
tests as on Linux), the Motion area's main rows in headless Chromium on Linux (the same tests:
timeline and scrub, settings, undo, record and jog), a port in use, the page moving a servo, a
stop by Ctrl-C (SIGINT, which Wine hands to the console's control handler; SIGTERM would kill it
without running any handler). scripts/test-windows runs it with KINOVEX_PANEL_EXE naming the exe
from the zip and KINOVEX_WINE_COM1 the link behind Wine's COM1."""
import json
import os
import re
import signal
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "panel"))
from panel_harness import PANEL_EXE, Panel, sim_angles  # noqa: E402

pytestmark = pytest.mark.skipif(not PANEL_EXE, reason="KINOVEX_PANEL_EXE names no Windows panel")

# The Linux suite's tests of the main rows, run here against the Windows panel (`panel` below).
from test_panel_api import (  # noqa: E402,F401
    test_bad_requests_get_json_errors, test_every_endpoint_round_trips,
    test_host_origin_and_content_type_checks, test_no_request_hides_in_the_body_of_a_refused_one,
    test_pipelined_requests_follow_the_framing_and_connection_options)
from test_panel_browser import browser, wait  # noqa: E402,F401  (the fixture)
# The Motion area's main rows: the planner's frames, the timeline and scrubbing, every setting of
# the file, undo and redo, recording and jogging (`mpanel` and `motion_panel` below are the module's one panel).
from test_panel_motion import (  # noqa: E402,F401
    test_the_plan_is_the_planners_frames_and_sends_nothing,
    test_the_plan_of_named_servos_is_what_plays)
from test_panel_motion_browser import (  # noqa: E402,F401
    test_a_recorded_sweep_plays_back_within_the_tolerance_and_jogging_keeps_the_limits,
    test_every_setting_of_the_file_is_saved_and_read_after_a_reload,
    test_named_servos_are_shown_captured_limited_and_jogged_in_their_units,
    test_the_timeline_draws_the_planners_frames_and_scrubbing_moves_the_servos,
    test_undo_and_redo_of_a_delete_restore_the_pose_and_the_file_after_a_reload)


@pytest.fixture(scope="module")
def panel(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("wine-panel")
    p = Panel("wine", tmp, panel_args=["--motion-file", str(tmp / "motion.json")])
    p.motion_file = tmp / "motion.json"
    yield p
    try:
        assert p.stop(signal.SIGINT) == 0, "the Windows panel did not stop cleanly on Ctrl-C"
        assert p.output().endswith("kinovex-panel: stopped\n"), p.output()
    finally:
        p.close()


@pytest.fixture
def mpanel(panel):
    return panel


@pytest.fixture
def motion_panel(panel):
    return panel


def test_a_port_in_use_stops_a_second_panel(panel, tmp_path):
    out, err = tmp_path / "out", tmp_path / "err"
    with open(out, "wb") as o, open(err, "wb") as e:
        status = subprocess.run(["wine", PANEL_EXE, "--listen", panel.host, "--transport", "uart",
                                 "--port", "15"], stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                                timeout=60).returncode
    assert status == 1
    assert err.read_bytes() == (b"kinovex-panel: cannot listen on %s: Address already in use\r\n"
                                % panel.host.encode())
    assert out.read_bytes() == b""
    assert panel.get("/api/servos")[0] == 200  # the first one serves on


def test_the_page_moves_a_servo(panel, browser):  # noqa: F811
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    browser.get(panel.url)
    wait(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".card")) == 5, "five cards")
    slider = browser.find_element(By.ID, "servo3-angle")
    wait(browser, lambda: slider.is_enabled() and slider.get_attribute("value") ==
         str(sim_angles(panel.log)[3]), "the slider at the servo's target")
    start = int(slider.get_attribute("value"))
    slider.send_keys(*[Keys.ARROW_LEFT] * 7)
    wait(browser, lambda: sim_angles(panel.log)[3] == start - 7, "the simulator at the new angle")
    assert panel.get("/api/servos/3")[1]["angle"] == start - 7


# Full-width digits (U+FF10..U+FF19), which the ANSI code page's best fit turns into ASCII digits
# for a narrow main(): each is refused as on Linux, before anything listens or opens a port.
@pytest.mark.parametrize("args, message", [
    (["--port", "\uff10"], "--port takes a serial port index from 0 to 15"),
    (["--servos", "\uff15"], "--servos takes a number from 1 to 31"),
    (["--listen", "127.0.0.1:\uff18\uff17\uff15\uff10"], "--listen takes ADDR:PORT"),
])
def test_look_alike_digits_are_refused(args, message):
    # A UTF-8 locale, so that Wine hands the program the characters given.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(["wine", PANEL_EXE, "--transport", "uart"] + args, env=env,
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 2, done.stderr
    assert done.stderr.decode("utf-8", "replace").startswith("kinovex-panel: " + message)
    assert done.stdout == b""


# Addresses that the system's parser reads as 127.0.0.1: refused as on Linux (the Host rows come
# with the Linux suite's test above, against the one panel of this module).
@pytest.mark.parametrize("address", ["127.1", "0x7f000001", "2130706433", "127.0.0.01"])
def test_loose_listen_addresses_are_refused(address):
    done = subprocess.run(["wine", PANEL_EXE, "--transport", "uart", "--listen", address + ":0"],
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith(b"kinovex-panel: --listen takes ADDR:PORT")
    assert done.stdout == b""


def test_a_sequence_plays_in_the_windows_worker(panel):
    doc = {"format": "kinovex-motion", "version": 1, "servos": 5,
           "poses": {"out": {"0": 200, "4": 30}, "back": {"0": 60}},
           "sequences": {"s": {"steps": [{"pose": "out", "in_ms": 300},
                                         {"pose": "back", "in_ms": 200, "easing": "ease-in"}]}}}
    assert panel.put("/api/motion/file", doc)[:2] == (200, {"ok": True})
    assert panel.get("/api/motion/file")[1] == doc
    assert panel.request("POST", "/api/motion/play", {})[:2] == (200, {"ok": True})
    panel.wait_until(lambda: panel.get("/api/motion")[1]["playing"] is None, what="the end")
    last = panel.get("/api/motion")[1]["last"]
    assert last["outcome"] == "done" and last["sequence"] == "s" and last["frames"] > 2
    panel.wait_until(lambda: (sim_angles(panel.log) or [None] * 5)[0] == 60,
                     what="the simulator at the last pose")
    assert sim_angles(panel.log)[4] == 30


# A key from the system's random source, required on loopback too; and a key file that is not
# there. Its own simulator takes over the link behind COM1: the module's panel is done by now.
def test_the_windows_panel_requires_its_key_when_asked(tmp_path):
    missing = subprocess.run(["wine", PANEL_EXE, "--transport", "uart", "--token-file",
                              str(tmp_path / "none")], capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=60)
    assert missing.returncode == 1
    assert missing.stderr.startswith(b"kinovex-panel: --token-file ")
    assert b"cannot read it" in missing.stderr
    p = Panel("wine", tmp_path, panel_args=["--require-token"])
    try:
        key = re.search(r"/\?token=([0-9a-f]{48}) ", p.output()).group(1)
        assert p.get("/api/servos")[0] == 401
        assert p.get("/api/servos", headers={"Authorization": "Bearer " + key[::-1]})[0] == 401
        assert p.get("/api/servos", headers={"Authorization": "Bearer " + key})[0] == 200
        status, _, headers = p.get("/?token=" + key)
        assert status == 200 and headers["Set-Cookie"].startswith("kinovex_token_%d=%s;" % (
            p.port, key))
        assert p.stop(signal.SIGINT) == 0
    finally:
        p.close()


# A motion file named outside the ANSI code page (CJK beside accents): read and written by that
# name, which the panel passes on in UTF-8 to the file functions. Its own simulator takes over the
# link behind COM1, so it stays the last test of the module panel's life.
def test_a_motion_file_named_outside_the_code_page(tmp_path):
    doc = {"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {"rest": {"0": 127}}}
    path = tmp_path / "pós\u00e9-\u52d5\u4f5c.json"
    path.write_text(json.dumps(doc), encoding="utf-8")
    p = Panel("wine", tmp_path, panel_args=["--motion-file", str(path)],
              env=dict(os.environ, LC_ALL="C.UTF-8"))
    try:
        assert p.get("/api/motion/file")[:2] == (200, doc)
        doc["poses"]["up"] = {"0": 200}
        assert p.put("/api/motion/file", doc)[:2] == (200, {"ok": True})
        assert json.loads(path.read_text(encoding="utf-8")) == doc
        assert sorted(f.name for f in tmp_path.glob("pós*")) == [path.name]
        # A file made read-only is left as it is (the rename replaced it, and its mode with it).
        path.chmod(0o444)
        status, data, _ = p.put("/api/motion/file", dict(doc, poses={}))
        assert (status, data["error"]) == (500, "motion_file_not_saved"), data
        assert "Access denied" in data["message"] or "Access is denied" in data["message"], data
        assert json.loads(path.read_text(encoding="utf-8")) == doc
        assert sorted(f.name for f in tmp_path.glob("pós*")) == [path.name]
        assert p.stop(signal.SIGINT) == 0
    finally:
        p.close()
