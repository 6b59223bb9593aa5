"""The page's Motion area in headless Chromium against the simulator: poses captured after moving
the sliders, a sequence made and played, the poses still there after a reload, an uploaded file
refused with its place, and Stop during a long move; the timeline drawn from the planner's frames
and scrubbed; every setting of the file saved and read after a reload; undo and redo; a recorded
sweep played back; jogging by keyboard and by a (stubbed) gamepad."""
import json
import math
import os
import pathlib
import sys
import time

import pytest

from panel_harness import ROOT, Panel, sim_angles
from test_panel_browser import (PICTURES, browser, keep_screenshot, overflow, view,  # noqa: F401
                                wait)

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
import sim_log  # noqa: E402
from test_panel_motion import in_order  # noqa: E402


@pytest.fixture
def motion_panel(tmp_path):
    p = Panel("usb", tmp_path, panel_args=["--motion-file", str(tmp_path / "motion.json")])
    p.motion_file = tmp_path / "motion.json"
    yield p
    try:
        assert p.stop() == 0
    finally:
        p.close()


def css(browser, selector):
    return browser.find_elements(By.CSS_SELECTOR, selector)


def values(browser, selector):
    """The values of the fields, read at once: the page draws its lists anew after each save."""
    return browser.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map(e => e.value)", selector)


def settled(browser, what):
    """Waits until the page has saved and drawn every change."""
    wait(browser, lambda: browser.execute_script(
        "return (document.body.dataset.saving || '0') === '0'"), what)


def pose_names(browser):
    return values(browser, "#pose-list .pose-name")


def slide(browser, panel, nr, keys):
    """Moves servo nr's slider with the keyboard and waits until the simulator holds the value."""
    slider = browser.find_element(By.ID, "servo%d-angle" % nr)
    slider.send_keys(*keys)
    value = int(slider.get_attribute("value"))
    wait(browser, lambda: (sim_angles(panel.log) or [None] * 5)[nr] == value,
         "the simulator at %d for servo %d" % (value, nr))
    return value


def capture(browser, name):
    before = len(pose_names(browser))
    field = browser.find_element(By.ID, "capture-name")
    field.send_keys(name)
    browser.find_element(By.ID, "capture").click()
    wait(browser, lambda: len(pose_names(browser)) == before + 1, "pose " + name)
    settled(browser, "pose " + name + " saved")


def playing_bar(browser):
    return browser.find_element(By.ID, "playing-bar")


def test_poses_captured_with_the_sliders_make_a_sequence_that_plays(browser, motion_panel,
                                                                      tmp_path):
    p = motion_panel
    browser.get(p.url)
    wait(browser, lambda: not css(browser, "#servos.greyed") and len(css(browser, ".card")) == 5,
         "the cards filled")
    wait(browser, lambda: browser.find_element(By.ID, "no-poses").is_displayed(), "no poses")

    one = [slide(browser, p, 0, [Keys.ARROW_RIGHT] * 20), slide(browser, p, 1, [Keys.ARROW_LEFT] * 15)]
    capture(browser, "one")
    two = [slide(browser, p, 0, [Keys.ARROW_RIGHT] * 40), slide(browser, p, 1, [Keys.ARROW_LEFT] * 30)]
    capture(browser, "two")
    assert pose_names(browser) == ["one", "two"]
    saved = json.loads(p.motion_file.read_text())
    assert saved["poses"] == {"one": {"0": one[0], "1": one[1], "2": 127, "3": 127, "4": 127},
                              "two": {"0": two[0], "1": two[1], "2": 127, "3": 127, "4": 127}}

    # A sequence of two steps: it starts with the first pose; the second step goes to "two".
    browser.find_element(By.ID, "sequence-name").send_keys("wave")
    browser.find_element(By.ID, "add-sequence").click()
    wait(browser, lambda: len(css(browser, ".sequence .step")) == 1, "the sequence")
    settled(browser, "the sequence saved")
    css(browser, ".add-step")[0].click()
    wait(browser, lambda: len(css(browser, ".sequence .step")) == 2, "its second step")
    settled(browser, "the step saved")
    Select(css(browser, ".step-pose")[1]).select_by_value("two")
    settled(browser, "the step saved")
    assert json.loads(p.motion_file.read_text())["sequences"]["wave"]["steps"][1]["pose"] == "two"

    def times():
        return [s["in_ms"] for s in json.loads(p.motion_file.read_text())["sequences"]["wave"]
                ["steps"]]
    for i in range(2):  # each change saves the document and draws the steps anew
        css(browser, ".step-in-ms")[i].send_keys(Keys.CONTROL, "a", Keys.NULL, "300", Keys.TAB)
        settled(browser, "the time of step %d saved" % (i + 1))
        assert times()[i] == 300

    # Back to the start, then play: the simulator ends at the second pose.
    assert p.put("/api/servos", {"angles": [127] * 5, "speeds": [254] * 5})[0] == 200
    wait(browser, lambda: sim_angles(p.log) == [127] * 5, "the start")
    css(browser, ".sequence .play")[0].click()
    wait(browser, lambda: (sim_angles(p.log) or [])[:2] == two and
         not playing_bar(browser).is_displayed(), "the second pose, and nothing playing")
    assert p.get("/api/motion")[1]["last"]["outcome"] == "done"

    # The document is the panel's: a reload shows the same poses and sequence.
    browser.refresh()
    wait(browser, lambda: pose_names(browser) == ["one", "two"], "the poses after a reload")
    assert values(browser, ".sequence-name") == ["wave"]
    check_motion_layout(browser, str(tmp_path))

    # Rename a pose: the steps that name it follow. Reorder, remove a step, delete a pose.
    def steps():
        return json.loads(p.motion_file.read_text())["sequences"]["wave"]["steps"]
    name = css(browser, "#pose-list .pose-name")[0]
    name.send_keys(Keys.CONTROL, "a", Keys.NULL, "uno", Keys.TAB)
    settled(browser, "the new name saved")
    assert pose_names(browser) == ["uno", "two"] and [s["pose"] for s in steps()] == ["uno", "two"]
    assert values(browser, ".step-pose") == ["uno", "two"]
    css(browser, ".step .up")[1].click()
    settled(browser, "the new order saved")
    assert [s["pose"] for s in steps()] == ["two", "uno"] == values(browser, ".step-pose")
    css(browser, ".step .remove")[1].click()
    settled(browser, "the step removed")
    assert [s["pose"] for s in steps()] == ["two"]
    assert css(browser, ".step .remove")[0].get_attribute("disabled")  # one step is the least
    css(browser, "#pose-list .delete")[0].click()
    settled(browser, "pose uno deleted")
    assert pose_names(browser) == ["two"]
    # A pose a step still names is not deleted: the checker's message says why.
    css(browser, "#pose-list .delete")[0].click()
    settled(browser, "the refusal")
    assert pose_names(browser) == ["two"]
    assert browser.find_element(By.ID, "motion-error").text == (
        'Deleting pose "two" was not saved: sequences.wave.steps[1].pose: no pose "two"')

    # An uploaded file that fails a check is refused in words, with its place.
    bad = tmp_path / "bad.json"
    bad.write_text('{"format": "kinovex-motion", "version": 1, "servos": 5,\n'
                   ' "poses": {"a": {"0": 300}}}\n')
    browser.find_element(By.ID, "upload").send_keys(str(bad))
    error = browser.find_element(By.ID, "motion-error")
    wait(browser, lambda: error.text.startswith("bad.json"), "the refusal on the page")
    assert error.text == "bad.json was not taken: poses.a.0: must be from 0 to 254"
    assert pose_names(browser) == ["two"]


def check_motion_layout(browser, folder):
    """Phone widths down to 320 px in both schemes: no sideways scrolling, touch targets of at
    least 44 px in the Motion area; the picture docs/panel-motion.png."""
    browser.execute_script("document.activeElement.blur()")
    for scheme, width, height in (("dark", 390, 844), ("light", 320, 640)):
        view(browser, width, height, True, scheme)
        assert overflow(browser) <= 0, "%d px wide: the page scrolls sideways" % width
        small = browser.execute_script("""
            return [...document.querySelectorAll(
                '#motion button, #motion select, #motion input, #motion a, #motion label.button')]
              .map(e => [e.id || e.className, e.getBoundingClientRect()])
              .filter(([, r]) => r.width > 0 && (r.width < 44 || r.height < 44))
              .map(([id, r]) => id + ' ' + Math.round(r.width) + 'x' + Math.round(r.height));
        """)
        assert small == [], "touch targets under 44 px at %d px: %s" % (width, small)
    view(browser, 1100, 900, False)
    motion = browser.find_element(By.ID, "motion")
    browser.execute_script("arguments[0].scrollIntoView()", motion)
    shot = os.path.join(folder, "panel-motion.png")
    assert motion.screenshot(shot)
    keep_screenshot(shot, os.path.join(PICTURES, "panel-motion.png"))
    view(browser, 1100, 760, False)


def test_stop_during_a_long_move_stops_it_and_the_sliders_follow_the_frames(browser,
                                                                            motion_panel):
    p = motion_panel
    doc = {"format": "kinovex-motion", "version": 1, "servos": 5,
           "poses": {"far": {"0": 250}}}
    assert p.put("/api/motion/file", doc)[0] == 200
    browser.get(p.url)
    wait(browser, lambda: pose_names(browser) == ["far"], "the pose")
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    time_field = browser.find_element(By.ID, "pose-time")
    time_field.clear()
    time_field.send_keys("20000")
    css(browser, "#pose-list .go")[0].click()
    bar = playing_bar(browser)
    wait(browser, lambda: bar.is_displayed(), "the Stop button")
    assert browser.find_element(By.ID, "playing-text").text == "Going to pose \u201cfar\u201d"
    slider = browser.find_element(By.ID, "servo0-angle")
    wait(browser, lambda: 127 < int(slider.get_attribute("value")) < 250,
         "the slider following the frames")
    # The move's own timeline, with its playhead on the way.
    line = browser.find_element(By.CSS_SELECTOR, '#pose-timeline .timeline[data-pose="far"]')
    points = line.find_element(By.CSS_SELECTOR, ".curve").get_attribute("points").split()
    assert points[0] == "0,127" and points[-1] == "20000,4"  # 254 - 250
    wait(browser, lambda: 0 < int(line.get_attribute("data-playhead-ms") or 0) < 20000,
         "the playhead")
    browser.find_element(By.ID, "stop").click()
    wait(browser, lambda: not bar.is_displayed(), "the Stop button gone")
    wait(browser, lambda: line.get_attribute("data-playhead-ms") is None, "the playhead gone")
    last = p.get("/api/motion")[1]["last"]
    assert last["outcome"] == "stopped" and last["reason"] == "stopped"
    held = p.get("/api/servos")[1]["servos"][0]["angle"]
    assert 127 < held < 250
    time.sleep(0.5)
    assert p.get("/api/servos")[1]["servos"][0]["angle"] == held
    assert sim_angles(p.log)[0] == held


STUDIO_DOC = {
    "format": "kinovex-motion", "version": 1, "servos": 5, "speed": 200,
    "poses": {"rest": {"0": 127, "1": 127, "2": 127}, "up": {"0": 200, "1": 60},
              "down": {"0": 40, "2": 10}},
    "sequences": {"wave": {"loop": 2, "steps": [
        {"pose": "up", "in_ms": 800, "easing": "ease-in-out"},
        {"pose": "down", "in_ms": 600, "hold_ms": 300},
        {"pose": "rest", "in_ms": 500, "speed": 120}]}},
}


def drawn(browser, count):
    wait(browser, lambda: int(browser.execute_script(
        "return document.body.dataset.plansDrawn || 0")) >= count, "%d timelines drawn" % count)


def curves(browser, sequence):
    """Each curve of a sequence's timeline as the SVG holds it: servo -> [(ms, angle)]."""
    return {int(servo): [(float(x), 254 - float(y)) for x, y in
                         (point.split(",") for point in points.split())]
            for servo, points in browser.execute_script("""
                return [...document.querySelectorAll(
                    '.timeline[data-sequence="' + arguments[0] + '"] .curve')]
                  .map(c => [c.dataset.servo, c.getAttribute('points')]);""", sequence)}


# A minute at 50 frames a second: what the timeline must draw fast.
MINUTE = {"loop": 1, "steps": [{"angles": {"0": 20 + (i * 37) % 200, "1": 20 + (i * 11) % 200},
                                "in_ms": 600} for i in range(100)]}


def frame_at(plan, t):
    due = [k for k, when in enumerate(plan["t_ms"]) if when <= t]
    return plan["frames"][due[-1]] if due else plan["start"]


def logged_frames(panel):
    """The angles of every all-servo setting the simulator received."""
    transport = "usb" if panel.transport == "usb" else "serial"
    return [a for _, a, _ in sim_log.read(pathlib.Path(panel.log), transport).frames]


def scrub_sends(browser):
    return int(browser.execute_script("return document.body.dataset.scrubSent || 0"))


def test_the_timeline_draws_the_planners_frames_and_scrubbing_moves_the_servos(browser,
                                                                               motion_panel):
    p = motion_panel
    doc = json.loads(json.dumps(STUDIO_DOC))
    doc["sequences"]["minute"] = MINUTE
    assert p.put("/api/motion/file", doc)[0] == 200
    assert p.put("/api/servos", {"angles": [127] * 5, "speeds": [254] * 5})[0] == 200
    browser.get(p.url)
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    browser.refresh()  # the plan from the targets the cards show
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled again")
    drawn(browser, 2)
    status, plan, _ = p.request("POST", "/api/motion/plan", {"sequence": "wave",
                                                             "from": [127] * 5})
    assert status == 200 and plan["passes"] == 2
    # One curve per servo the sequence moves: the start, then every frame at its time.
    got = curves(browser, "wave")
    assert sorted(got) == plan["moving"] == [0, 1, 2]
    for servo, points in got.items():
        assert points == [(0, 127)] + [(t, frame[servo]) for t, frame in
                                       zip(plan["t_ms"], plan["frames"])], servo
    # Step names under the curves, both passes; the loop count in words.
    labels = [e.text for e in css(browser, '.timeline[data-sequence="wave"] .step-label')]
    assert labels == ["1 up", "2 down", "3 rest"] * 2
    assert "loops 2 times" in browser.find_element(By.CSS_SELECTOR, ".timeline .axis").text
    # The minute's 3000 frames are drawn too; how long that took is reported, not judged.
    minute = browser.find_element(By.CSS_SELECTOR, '.timeline[data-sequence="minute"]')
    frames = 100 * math.ceil(600 / plan["period_ms"])  # 3000 at 50 a second
    assert len(curves(browser, "minute")[0]) == 1 + frames
    print("a 60 s timeline of %d frames drawn in %s ms; planned, answered and drawn in %s ms"
          % (frames, minute.get_attribute("data-draw-ms"), minute.get_attribute("data-plan-ms")))

    # The keyboard scrubs: Page Up is a second on, End the end; the simulator holds that frame.
    plot = browser.find_element(By.CSS_SELECTOR, ".timeline .plot")
    plot.send_keys(Keys.PAGE_UP)
    wait(browser, lambda: sim_angles(p.log) == frame_at(plan, 1000), "the frame at 1 s")
    assert plot.get_attribute("aria-valuenow") == "1000"
    assert "1.00 s, step 2 of loop 1" in plot.get_attribute("aria-valuetext")
    for _ in range(3):
        plot.send_keys(Keys.ARROW_RIGHT)  # one frame each
    wait(browser, lambda: sim_angles(p.log) == frame_at(plan, 1000 + 3 * plan["period_ms"]),
         "three frames on")
    plot.send_keys(Keys.END)
    wait(browser, lambda: sim_angles(p.log) == plan["frames"][-1], "the last frame")

    # Dragging across: the frames follow, never faster than the frame rate; releasing leaves
    # the servos at the moment let go.
    box = plot.rect
    sends = scrub_sends(browser)
    began = time.monotonic()
    drag = ActionChains(browser, duration=10)
    drag.move_to_element_with_offset(plot, -box["width"] // 2 + 2, 0).click_and_hold()
    for i in range(40):
        drag.move_by_offset(int(box["width"] * 0.6 / 40), 0)
    drag.release().perform()
    took = time.monotonic() - began
    wait(browser, lambda: not browser.execute_script(
        "return document.querySelector('.timeline .plot').matches(':active')"), "released")
    time.sleep(3 * plan["period_ms"] / 1000)
    sent = scrub_sends(browser) - sends
    assert 2 <= sent <= took * 1000 / plan["period_ms"] + 2, (sent, took)
    t = float(plot.get_attribute("aria-valuenow"))
    assert 0.5 * plan["duration_ms"] < t < 0.7 * plan["duration_ms"]
    wait(browser, lambda: sim_angles(p.log) in [frame_at(plan, t + d) for d in (-1, 0, 1)],
         "the frame let go at")
    held = sim_angles(p.log)
    time.sleep(0.3)
    assert sim_angles(p.log) == held

    # While it plays, the playhead follows the step the panel reports; Stop hides it.
    timeline = browser.find_element(By.CSS_SELECTOR, '.timeline[data-sequence="wave"]')
    css(browser, ".sequence .play")[0].click()
    wait(browser, lambda: timeline.get_attribute("data-playhead-ms") is not None, "the playhead")
    seen = []
    for _ in range(6):
        state = p.get("/api/motion")[1]["playing"]
        at = int(timeline.get_attribute("data-playhead-ms") or -1)
        if state is None or at < 0:
            break
        step = next(s for s in plan["steps"] if s["step"] == state["step"] and
                    s["loop"] == min(state["loop"], 2))
        # The page polls four times a second: it may be a step behind or ahead of this read.
        assert step["start_ms"] - 600 <= at <= step["end_ms"] + 600, (at, state)
        seen.append(at)
        time.sleep(0.25)
    assert len(seen) >= 3 and seen == sorted(seen) and seen[-1] > seen[0]
    if p.transport == "usb":  # the picture in docs/ (the Windows rows run over serial)
        shot = os.path.join(os.path.dirname(str(p.motion_file)), "panel-timeline.png")
        view(browser, 1100, 1000, False)
        section = browser.find_element(By.CSS_SELECTOR, ".sequence")
        browser.execute_script("arguments[0].scrollIntoView()", section)
        assert section.screenshot(shot)
        view(browser, 1100, 760, False)
        keep_screenshot(shot, os.path.join(PICTURES, "panel-timeline.png"))
    browser.find_element(By.ID, "stop").click()
    wait(browser, lambda: timeline.get_attribute("data-playhead-ms") is None, "the playhead gone")


def test_every_setting_of_the_file_is_saved_and_read_after_a_reload(browser, motion_panel):
    p = motion_panel
    assert p.put("/api/motion/file", STUDIO_DOC)[0] == 200
    browser.get(p.url)
    drawn(browser, 1)
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")

    def saved():
        return json.loads(p.motion_file.read_text())

    def retype(element, text):
        element.send_keys(Keys.CONTROL, "a", Keys.NULL, Keys.BACKSPACE, text, Keys.TAB)
        settled(browser, "saved")

    # Typed into the page, each saved as it changes (the loop count was once never saved).
    retype(css(browser, ".sequence .loop")[0], "3")
    retype(browser.find_element(By.ID, "file-speed"), "180")
    Select(browser.find_element(By.ID, "file-home")).select_by_value("rest")
    settled(browser, "the home saved")
    # The cards' limits into the file: servo 1's as set on the controller, the others none.
    assert p.put("/api/servos/1/limits", {"min": 30, "max": 220})[0] == 200
    wait(browser, lambda: p.get("/api/servos")[1]["servos"][1]["min"] == 30, "the limits read")
    browser.find_element(By.ID, "limits-from-cards").click()
    settled(browser, "the cards' limits saved")
    assert saved()["limits"] == {"1": {"min": 30, "max": 220}}
    retype(css(browser, ".limit-min")[0], "20")
    retype(css(browser, ".limit-max")[0], "230")
    retype(css(browser, ".step-speed")[0], "90")
    retype(css(browser, ".step-speed")[2], "")  # empty: the file's
    Select(css(browser, ".step-easing")[1]).select_by_value("ease-out")
    settled(browser, "the easing saved")
    doc = saved()
    assert doc["sequences"]["wave"]["loop"] == 3 and doc["speed"] == 180 and doc["home"] == "rest"
    assert doc["limits"]["0"] == {"min": 20, "max": 230}
    assert doc["limits"]["1"] == {"min": 30, "max": 220}
    steps = doc["sequences"]["wave"]["steps"]
    assert steps[0]["speed"] == 90 and "speed" not in steps[2] and steps[1]["easing"] == "ease-out"

    browser.refresh()
    drawn(browser, 1)
    assert values(browser, ".sequence .loop") == ["3"]
    assert values(browser, "#file-speed") == ["180"] and values(browser, "#file-home") == ["rest"]
    assert values(browser, ".limit-min")[:2] == ["20", "30"]
    assert values(browser, ".limit-max")[:2] == ["230", "220"]
    assert values(browser, ".step-speed") == ["90", "", ""]
    assert values(browser, ".step-easing") == ["ease-in-out", "ease-out", "linear"]

    # Apply: the file's limits on the controller, then home in the time given.
    assert p.put("/api/servos", {"angles": [60] * 5, "speeds": [254] * 5})[0] == 200
    wait(browser, lambda: sim_angles(p.log) == [60] * 5, "away from home")
    field = browser.find_element(By.ID, "apply-time")
    field.send_keys(Keys.CONTROL, "a", Keys.NULL, "600")
    browser.find_element(By.ID, "apply").click()
    wait(browser, lambda: playing_bar(browser).is_displayed() or
         (sim_angles(p.log) or [])[:3] == [127] * 3, "the move home")
    wait(browser, lambda: (sim_angles(p.log) or [])[:3] == [127] * 3 and
         p.get("/api/motion")[1]["playing"] is None, "home")
    last = p.get("/api/motion")[1]["last"]
    assert last["pose"] == "rest" and 10 <= last["frames"] <= 40  # 600 ms at 50 a second
    servos = p.get("/api/servos")[1]["servos"]
    assert (servos[0]["min"], servos[0]["max"]) == (20, 230)

    # Capture a chosen few: the others are left out of the pose.
    for box in css(browser, "#capture-servos input")[2:]:
        box.click()
    capture(browser, "arm")
    assert saved()["poses"]["arm"] == {"0": 127, "1": 127}
    # A pose move shows its timeline too: the plan answers for it.
    status, plan, _ = p.request("POST", "/api/motion/plan", {"pose": "up", "in_ms": 400})
    assert status == 200 and plan["frames"][-1][:2] == [200, 60]
    for servo in (0, 1):  # the controller as it was, for whatever runs next on it
        assert p.put("/api/servos/%d/limits" % servo, {"min": 0, "max": 254})[0] == 200


def test_undo_and_redo_of_a_delete_restore_the_pose_and_the_file_after_a_reload(browser,
                                                                                motion_panel):
    p = motion_panel
    assert p.put("/api/motion/file", STUDIO_DOC)[0] == 200
    browser.get(p.url)
    drawn(browser, 1)
    before = p.motion_file.read_text()
    # The sequence goes in one click, then comes back with Undo, the file with it.
    css(browser, ".sequence .delete")[0].click()
    settled(browser, "the delete")
    wait(browser, lambda: not css(browser, ".sequence"), "the sequence gone")
    assert "wave" not in json.loads(p.motion_file.read_text()).get("sequences", {})
    browser.find_element(By.ID, "undo").click()
    settled(browser, "the undo")
    wait(browser, lambda: values(browser, ".sequence-name") == ["wave"], "the sequence back")
    assert p.motion_file.read_text() == before
    # Ctrl+Shift+Z redoes and Ctrl+Z undoes, from anywhere but a text field.
    css(browser, "#pose-list .delete")[1].click()  # "up" is in use: refused, no change
    settled(browser, "the refusal")
    css(browser, "#pose-list .delete")[0].click()  # "rest" is in use too
    settled(browser, "the refusal")
    capture(browser, "spare")
    css(browser, "#pose-list .delete")[3].click()
    settled(browser, "spare deleted")
    assert pose_names(browser) == ["rest", "up", "down"]
    body = browser.find_element(By.TAG_NAME, "body")
    browser.execute_script("document.activeElement.blur()")
    body.send_keys(Keys.CONTROL, "z")
    wait(browser, lambda: pose_names(browser) == ["rest", "up", "down", "spare"], "undone")
    # The history is the panel's: a reload still redoes.
    browser.refresh()
    wait(browser, lambda: pose_names(browser) == ["rest", "up", "down", "spare"], "reloaded")
    wait(browser, lambda: browser.find_element(By.ID, "redo").is_enabled(), "Redo enabled")
    browser.find_element(By.TAG_NAME, "body").send_keys(Keys.CONTROL, Keys.SHIFT, "z")
    wait(browser, lambda: pose_names(browser) == ["rest", "up", "down"], "redone")
    assert "spare" not in json.loads(p.motion_file.read_text())["poses"]


def test_a_recorded_sweep_plays_back_within_the_tolerance_and_jogging_keeps_the_limits(
        browser, motion_panel):
    p = motion_panel
    doc = dict(STUDIO_DOC, limits={"0": {"min": 20, "max": 200}})
    assert p.put("/api/motion/file", doc)[0] == 200
    assert p.put("/api/servos", {"angles": [127] * 5, "speeds": [254] * 5})[0] == 200
    browser.get(p.url)
    drawn(browser, 1)
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    tolerance = int(browser.find_element(By.ID, "record-tolerance").text)

    # Record a sweep made with the keyboard: arrows by 1, Page Up by 10, at the frame rate.
    slider = browser.find_element(By.ID, "servo0-angle")
    browser.find_element(By.ID, "record").click()
    for keys in ([Keys.ARROW_RIGHT] * 15, [Keys.PAGE_UP] * 4, [Keys.ARROW_LEFT] * 10,
                 [Keys.PAGE_DOWN] * 6):
        for key in keys:
            slider.send_keys(key)
            time.sleep(0.02)
        time.sleep(0.2)
    assert slider.get_attribute("value") == str(127 + 15 + 40 - 10 - 60)
    wait(browser, lambda: sim_angles(p.log)[0] == 112, "the jog at the simulator")
    browser.find_element(By.ID, "record").click()
    settled(browser, "the recording saved")
    samples = browser.execute_script("return window.kinovexRecorded")
    made = json.loads(p.motion_file.read_text())["sequences"]["recording 1"]
    steps = made["steps"]
    assert 3 <= len(steps) < len(samples) and steps[0]["in_ms"] == 1000
    assert all(set(step["angles"]) == {"0"} for step in steps)  # only servo 0 moved

    # Played back from elsewhere: after its first second, every frame is within the tolerance
    # of the recorded path (and one unit of rounding).
    start = [60] * 5
    assert p.put("/api/servos", {"angles": start, "speeds": [254] * 5})[0] == 200
    wait(browser, lambda: sim_angles(p.log) == start, "the start")
    plan = p.request("POST", "/api/motion/plan", {"sequence": "recording 1", "from": start})[1]
    before = len(logged_frames(p))
    assert p.request("POST", "/api/motion/play", {"sequence": "recording 1"})[0] == 200
    p.wait_until(lambda: p.get("/api/motion")[1]["playing"] is None, timeout=30,
                 what="the playback")
    sent = logged_frames(p)[before:]
    # The last exchange gives back the speeds read at the start, with the last frame's targets.
    assert sent[-1] == sent[-2]
    sent = sent[:-1]
    numbers = in_order(sent, plan["frames"])
    assert numbers[-1] == len(plan["frames"])

    def recorded(t):
        later = next(i for i, s in enumerate(samples) if s["t"] >= t or i == len(samples) - 1)
        a, b = samples[max(later - 1, 0)], samples[later]
        f = 0 if b["t"] == a["t"] else min(1, max(0, (t - a["t"]) / (b["t"] - a["t"])))
        return a["angles"][0] + (b["angles"][0] - a["angles"][0]) * f

    checked = 0
    for k in numbers:
        t = plan["t_ms"][k - 1] - 1000
        if t >= 0:
            assert abs(plan["frames"][k - 1][0] - recorded(t)) <= tolerance + 1, (t, k)
            checked += 1
    assert checked >= len(samples) // 2

    # Jogging stays within the file's limits: 200 for servo 0.
    slider.send_keys(*[Keys.PAGE_UP] * 12)
    wait(browser, lambda: sim_angles(p.log)[0] == 200, "the limit")
    assert slider.get_attribute("value") == "200"

    # A gamepad (stubbed): axis 0 within the dead zone moves nothing, axis 1 full down moves
    # servo 1 at the rate chosen; the mapping is kept in the browser.
    browser.execute_script("""
        Object.defineProperty(navigator, 'getGamepads', {configurable: true, value: () =>
          [{id: 'stub pad', connected: true, axes: [0.1, -1, 0, 0], buttons: []}]});""")
    rate = browser.find_element(By.ID, "pad-rate")
    rate.send_keys(Keys.CONTROL, "a", Keys.NULL, "50", Keys.TAB)
    Select(browser.find_element(By.ID, "pad-axis2")).select_by_value("3")
    at = sim_angles(p.log)
    browser.find_element(By.ID, "pad-on").click()
    began = time.monotonic()
    wait(browser, lambda: sim_angles(p.log)[1] <= at[1] - 20, "the stick moving servo 1")
    took = time.monotonic() - began
    browser.find_element(By.ID, "pad-on").click()
    assert browser.find_element(By.ID, "pad-status").text == ""
    time.sleep(0.2)
    now = sim_angles(p.log)
    assert now[0] == at[0] and now[3] == at[3]
    assert at[1] - now[1] <= 50 * (time.monotonic() - began) + 2, (at, now, took)
    browser.refresh()
    wait(browser, lambda: values(browser, "#pad-axis2") == ["3"], "the mapping kept")
    assert values(browser, "#pad-rate") == ["50"]


NAMED_DOC = {
    "format": "kinovex-motion", "version": 2,
    "servos": {"base": {"channel": 0, "unit": "deg", "range": [0, 180], "min": 20, "max": 160},
               "grip": {"channel": 2, "unit": "us", "range": [2500, 500]}},
    "poses": {"open": {"base": 30, "grip": 1000}, "shut": {"base": 150, "grip": 2000}},
    "sequences": {"pinch": {"steps": [{"pose": "open", "in_ms": 400},
                                      {"pose": "shut", "in_ms": 600}]}},
}


# Two servos in degrees over different ranges, the elbow's reversed: one axis from -90 to 180 deg.
DEGREE_DOC = {
    "format": "kinovex-motion", "version": 2,
    "servos": {"base": {"channel": 0, "unit": "deg", "range": [0, 180], "max_speed": 400},
               "elbow": {"channel": 1, "unit": "deg", "range": [90, -90]}},
    "poses": {"a": {"base": 30, "elbow": 60}, "b": {"base": 150, "elbow": -80}},
    # The second step takes the least time the base's limit allows.
    "sequences": {"reach": {"steps": [{"pose": "a", "in_ms": 200}, {"pose": "b"}]}},
}


def axis(browser):
    """The timeline's axis labels: (side, text, height in the curves' 0..254 from the top)."""
    return [tuple(label) for label in browser.execute_script("""
        return [...document.querySelectorAll('.timeline .y-label')].map(
          e => [e.classList.contains('left') ? 'left' : 'right', e.textContent,
                Number(e.dataset.y)]);""")]


def test_named_servos_are_shown_captured_limited_and_jogged_in_their_units(browser,
                                                                           motion_panel):
    p = motion_panel
    # A file in degrees: each curve is its servo's degrees on the one axis in degrees, the
    # elbow's reversed range upside down against its bytes (they were drawn as bytes, both
    # servos over the whole height, under the labels of neither).
    assert p.put("/api/motion/file", DEGREE_DOC)[0] == 200
    assert p.put("/api/servos", {"angles": [127] * 5, "speeds": [254] * 5})[0] == 200
    browser.get(p.url)
    drawn(browser, 1)
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    browser.refresh()  # the plan from the targets the cards show
    drawn(browser, 1)
    status, plan, _ = p.request("POST", "/api/motion/plan", {"sequence": "reach",
                                                             "from": [127] * 5})
    assert status == 200 and plan["moving"] == [0, 1]
    ranges = {0: (0, 180), 1: (90, -90)}

    def at(servo, raw):  # where a byte is drawn: its degrees on the axis from -90 to 180
        at0, at254 = ranges[servo]
        return 254 * (180 - (at0 + raw * (at254 - at0) / 254)) / 270

    got = curves(browser, "reach")
    for servo in (0, 1):
        want = [(0, at(servo, 127))] + [(t, at(servo, f[servo]))
                                        for t, f in zip(plan["t_ms"], plan["frames"])]
        assert [t for t, _ in got[servo]] == [t for t, _ in want], servo
        assert all(abs((254 - y) - w) < 0.01 for (_, y), (_, w) in zip(got[servo], want)), servo
    # The elbow ends at -80 deg, near the bottom; by its bytes it would be near the top.
    assert 254 - got[1][-1][1] > 240
    labels = axis(browser)
    assert ("right", "180 deg", 0) in labels and ("right", "-90 deg", 254) in labels
    ticks = [(text, y) for side, text, y in labels if text.lstrip("-").isdigit()]
    assert ticks and all(abs(y - 254 * (180 - int(text)) / 270) < 0.01 for text, y in ticks)
    assert ("0", round(254 * 180 / 270, 3)) in ticks
    # A step without a time is shown so, not as 0 ms; emptied, it is without one again.
    assert values(browser, ".step-in-ms") == ["200", ""]
    assert css(browser, ".step-in-ms")[1].get_attribute("placeholder") == "least"
    step = css(browser, ".step-in-ms")[0]
    step.send_keys(Keys.CONTROL, "a", Keys.NULL, Keys.BACKSPACE, Keys.TAB)
    settled(browser, "the step saved")
    assert "in_ms" not in json.loads(p.motion_file.read_text())["sequences"]["reach"]["steps"][0]
    # Smooth: through the poses without stopping, its steps without easings of their own.
    css(browser, ".step-easing")[0].send_keys("ease-in")
    settled(browser, "the easing saved")
    assert "easing" in json.loads(p.motion_file.read_text())["sequences"]["reach"]["steps"][0]
    css(browser, ".sequence .smooth")[0].click()
    settled(browser, "smooth saved")
    reach = json.loads(p.motion_file.read_text())["sequences"]["reach"]
    assert reach["smooth"] is True and not any("easing" in step for step in reach["steps"])
    assert values(browser, ".step-easing") == ["smooth", "smooth"]
    assert all(not e.is_enabled() for e in css(browser, ".step-easing"))
    css(browser, ".sequence .smooth")[0].click()
    settled(browser, "smooth removed")
    assert "smooth" not in json.loads(p.motion_file.read_text())["sequences"]["reach"]

    # A servo in degrees and one in microseconds: the second unit's axis on the left.
    assert p.put("/api/motion/file", NAMED_DOC)[0] == 200
    browser.get(p.url)
    drawn(browser, 1)
    labels = axis(browser)
    assert ("right", "180 deg", 0) in labels and ("left", "2500 us", 0) in labels
    assert ("left", "500 us", 254) in labels
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    # The timeline names the servos and says where they are in their units.
    legend = browser.find_element(By.CSS_SELECTOR, ".timeline .legend").text
    assert "base (deg)" in legend and "grip (us)" in legend
    plot = browser.find_element(By.CSS_SELECTOR, ".timeline .plot")
    plot.send_keys(Keys.END)
    # The last frame: base at 150 deg (raw 211.67: 212), grip at 2000 us (raw 63.5: 64), as the
    # bytes stand for them, to 0.1.
    wait(browser, lambda: "base 150.2 deg, grip 1996.1 us" in browser.find_element(
        By.CSS_SELECTOR, ".timeline .readout").text, "the values at the end")
    wait(browser, lambda: (sim_angles(p.log) or [])[0] == 212, "the last frame sent")

    # A step that names no curve shows the file's: trapezoid in version 2.
    assert values(browser, ".step-easing") == ["trapezoid", "trapezoid"]
    # The servos' settings in their units, saved as they change and read after a reload.
    names = browser.execute_script(
        "return [...document.querySelectorAll('#limit-list .servo-nr')].map(e => e.textContent)")
    assert names == ["base (deg)", "grip (us)"]
    # 90 deg/s cannot take base its 120 deg within the second step's 600 ms: refused in words.
    css(browser, ".limit-max-speed")[0].send_keys("90", Keys.TAB)
    settled(browser, "the refusal")
    error = browser.find_element(By.ID, "motion-error").text
    assert error.startswith("The max speed of base was not saved: ") and "base" in error[37:]
    assert "max_speed" not in json.loads(p.motion_file.read_text())["servos"]["base"]
    speed = css(browser, ".limit-max-speed")[0]
    speed.send_keys(Keys.CONTROL, "a", Keys.NULL, "600", Keys.TAB)  # enough for it
    settled(browser, "the speed limit saved")
    assert json.loads(p.motion_file.read_text())["servos"]["base"]["max_speed"] == 600
    browser.refresh()
    drawn(browser, 1)
    assert values(browser, ".limit-max-speed") == ["600", ""]
    assert values(browser, ".limit-min") == ["20", ""] and values(browser, ".limit-max")[0] == "160"

    # Capture names the servos and writes their values in the unit, the grip alone here.
    wait(browser, lambda: not css(browser, "#servos.greyed"), "the cards filled")
    css(browser, "#capture-servos input")[0].click()
    capture(browser, "held")
    raw = p.get("/api/servos")[1]["servos"][2]["angle"]
    assert json.loads(p.motion_file.read_text())["poses"]["held"] == {
        "grip": round(2500 - raw * 2000 / 254, 2)}

    # Jogging goes by degrees: three arrows make 3 deg, 4.23 bytes (each byte rounded on its own
    # would make 3 or 6); and it stops at the file's max of 160 deg: raw 226.
    slider = browser.find_element(By.ID, "servo0-angle")
    start = int(slider.get_attribute("value"))
    slider.send_keys(*[Keys.ARROW_RIGHT] * 3)
    three = math.floor((start * 180 / 254 + 3) * 254 / 180 + 0.5)
    wait(browser, lambda: sim_angles(p.log)[0] == three, "three degrees on")
    slider.send_keys(*[Keys.PAGE_UP] * 8)
    wait(browser, lambda: sim_angles(p.log)[0] == 226, "the limit in raw")
    assert slider.get_attribute("value") == "226"

    # A servo renamed: the poses follow. A new unit: every value of the servo is converted to
    # stand for the same byte (30 deg is raw 42.33, 160 deg 225.78, 600 deg/s 846.67 raw/s; raw
    # takes whole numbers).
    name = css(browser, ".servo-name")[1]
    name.send_keys(Keys.CONTROL, "a", Keys.NULL, "claw", Keys.TAB)
    settled(browser, "the new name")
    doc = json.loads(p.motion_file.read_text())
    assert list(doc["servos"]) == ["base", "claw"] and doc["poses"]["open"]["claw"] == 1000
    Select(css(browser, ".servo-unit")[0]).select_by_value("raw")
    settled(browser, "the new unit")
    doc = json.loads(p.motion_file.read_text())
    assert doc["servos"]["base"] == {"channel": 0, "min": 28, "max": 226, "max_speed": 847}
    assert doc["poses"]["open"]["base"] == 42 and doc["poses"]["shut"]["base"] == 212
