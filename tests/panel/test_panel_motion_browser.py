"""The page's Motion area in headless Chromium against the simulator: poses captured after moving
the sliders, a sequence made and played, the poses still there after a reload, an uploaded file
refused with its place, and Stop during a long move."""
import json
import os
import time

import pytest

from panel_harness import Panel, sim_angles
from test_panel_browser import (PICTURES, browser, keep_screenshot, overflow, view,  # noqa: F401
                                wait)

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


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
        'Deleting pose "two" was not saved: sequences.wave.steps[0].pose: no pose "two"')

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
    browser.find_element(By.ID, "stop").click()
    wait(browser, lambda: not bar.is_displayed(), "the Stop button gone")
    last = p.get("/api/motion")[1]["last"]
    assert last["outcome"] == "stopped" and last["reason"] == "stopped"
    held = p.get("/api/servos")[1]["servos"][0]["angle"]
    assert 127 < held < 250
    time.sleep(0.5)
    assert p.get("/api/servos")[1]["servos"][0]["angle"] == held
    assert sim_angles(p.log)[0] == held
