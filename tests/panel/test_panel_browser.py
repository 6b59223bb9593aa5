"""The page in a real browser: headless Chromium driven by selenium, against the simulator."""
import ctypes
import os
import re
import shutil
import signal
import struct
import zlib

import time

import pytest

from panel_harness import ROOT, Panel, SerialSim, sim_angles

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

DRIVER = "/usr/bin/chromedriver"
# The pictures in docs/: KINOVEX_PANEL_SCREENSHOTS names another folder for them.
PICTURES = os.environ.get("KINOVEX_PANEL_SCREENSHOTS", os.path.join(ROOT, "docs"))
# name, colour scheme, width, height, a phone
VIEWS = [
    ("panel.png", "light", 1280, 800, False),
    ("panel-dark.png", "dark", 1280, 800, False),
    ("panel-phone.png", "light", 390, 844, True),
    ("panel-phone-dark.png", "dark", 390, 844, True),
]
PR_SET_CHILD_SUBREAPER = 36
# axe-core, installed by scripts/deps into the project's npm folder.
NPM = os.environ.get("KINOVEX_NPM_DIR") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kinovex", "npm")
AXE = os.path.join(NPM, "node_modules", "axe-core", "axe.min.js")


def png_rows(path):
    """The decompressed image data of a PNG, or None when there is no such file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    pos, idat = 8, b""
    while pos < len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        if data[pos + 4:pos + 8] == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    return zlib.decompress(idat)


def keep_screenshot(shot, target):
    """Copies the screenshot to the README's picture unless that shows the same page already:
    text rendering differs in a few pixels from run to run, and a test run should not leave a
    changed file behind for that."""
    new, old = png_rows(shot), png_rows(target)
    if old is not None and len(old) == len(new):
        changed = sum(a != b for a, b in zip(old, new))
        if changed < len(new) // 100:
            return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(shot, target)


def reap_children():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


@pytest.fixture
def browser(tmp_path):
    """A headless Chromium whose helper processes are reaped by this process when it quits, with
    its home and temporary folders in the test's folder, and an alarm against a hang."""
    if not os.path.exists(DRIVER):
        pytest.skip("chromium-driver is not installed")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"), TMPDIR=str(tmp_path))

    def on_alarm(signum, frame):
        raise TimeoutError("the browser test took longer than 120 s")

    previous = signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(120)
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--user-data-dir=%s" % (tmp_path / "profile"),
                     "--window-size=1100,760",
                     # for the page "on another web site" of the cross-origin test
                     "--host-resolver-rules=MAP evil.example 127.0.0.1"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(DRIVER, env=env), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        reap_children()
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture
def usb_panel(tmp_path):
    p = Panel("usb", tmp_path)
    yield p
    try:
        assert p.stop() == 0
    finally:
        p.close()


def axe_faults(browser, context="document", rules=None):
    """The serious and critical violations that axe-core finds in `context` (a selector) of the
    page as it is now, each as "rule: the nodes"; `rules` runs only those rules."""
    assert os.path.exists(AXE), "axe-core is missing from %s: run scripts/deps" % NPM
    if not browser.execute_script("return typeof axe !== 'undefined'"):
        with open(AXE) as f:
            browser.execute_script(f.read())
    options = {"resultTypes": ["violations"]}
    if rules:
        options["runOnly"] = {"type": "rule", "values": rules}
    found = browser.execute_async_script("""
        const [context, options, done] = arguments;
        axe.run(context === "document" ? document : context, options).then(
            r => done(r.violations.filter(v => ["serious", "critical"].includes(v.impact))
                       .map(v => v.id + ": " + v.nodes.map(n => n.target.join(" ") + " (" +
                                 (n.any.concat(n.all).map(c => c.message)[0] || "") + ")")
                                 .join("; "))),
            e => done(["axe failed: " + e]));
    """, context, options)
    return found


def assert_none(faults):
    found = {key: value for key, value in faults.items() if value}
    assert not found, "\n".join("%s:\n  %s" % (key, "\n  ".join(value))
                                 for key, value in found.items())


def wait(driver, check, what, timeout=15):
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: check(), what)


def sim_angle(panel, nr):
    angles = sim_angles(panel.log)
    return angles[nr] if angles else None


def test_page_moves_and_limits_servo_2_with_the_keyboard(browser, usb_panel):
    browser.get(usb_panel.url)
    wait(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".card")) == 5, "five cards")
    slider = browser.find_element(By.ID, "servo2-angle")
    assert slider.accessible_name == "Servo 2 angle"
    start = int(slider.get_attribute("value"))
    assert start == sim_angle(usb_panel, 2) == 127

    # Tab from the top of the page until the slider has the focus. (A click on the body lands in
    # its middle, which is the Motion area's upload button on a long page.)
    browser.find_element(By.TAG_NAME, "h1").click()
    for _ in range(60):
        if browser.switch_to.active_element == slider:
            break
        browser.switch_to.active_element.send_keys(Keys.TAB)
    assert browser.switch_to.active_element == slider, "servo 2's slider is not reachable by Tab"
    slider.send_keys(*[Keys.ARROW_RIGHT] * 10)
    assert int(slider.get_attribute("value")) == start + 10
    wait(browser, lambda: sim_angle(usb_panel, 2) == start + 10, "the simulator at 137")
    card = browser.find_elements(By.CSS_SELECTOR, ".card")[2]
    wait(browser, lambda: card.find_element(By.CSS_SELECTOR, ".rb-angle").text == "137",
         "the read-back of 137")

    # Limits 40..100: the slider keeps inside them, and so does the servo.
    for field, value in (("servo2-min", "40"), ("servo2-max", "100")):
        box = browser.find_element(By.ID, field)
        box.clear()
        box.send_keys(value)
    card.find_element(By.CSS_SELECTOR, ".set-limits").click()
    wait(browser, lambda: slider.get_attribute("max") == "100", "the slider's new maximum")
    assert slider.get_attribute("min") == "40"
    assert int(slider.get_attribute("value")) == 100
    slider.send_keys(Keys.END, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    assert int(slider.get_attribute("value")) == 100
    wait(browser, lambda: sim_angle(usb_panel, 2) == 100, "the simulator at the maximum")
    slider.send_keys(Keys.HOME)
    assert int(slider.get_attribute("value")) == 40
    wait(browser, lambda: sim_angle(usb_panel, 2) == 40, "the simulator at the minimum")
    slider.send_keys(*[Keys.ARROW_RIGHT] * 30)
    wait(browser, lambda: sim_angle(usb_panel, 2) == 70, "the simulator at 70")
    wait(browser, lambda: card.find_element(By.CSS_SELECTOR, ".rb-limits").text == "40–100",
         "the read-back limits")
    # The pictures show the target read back, not one from before the last move.
    wait(browser, lambda: card.find_element(By.CSS_SELECTOR, ".rb-angle").text == "70",
         "the read-back angle")
    assert browser.find_element(By.ID, "status").text == "connected"
    assert browser.find_element(By.ID, "rest").text == "at rest"

    check_layout_and_take_pictures(browser, os.path.dirname(str(usb_panel.log)))


def view(browser, width, height, phone, scheme="light"):
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone})
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {
        "enabled": phone, "maxTouchPoints": 5 if phone else 1})


def overflow(browser):
    """How far the page reaches beyond the viewport's width, in CSS pixels."""
    return browser.execute_script(
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth")


def check_layout_and_take_pictures(browser, folder):
    """Every view and 320 px: no horizontal scrolling; on a touch screen every control at least
    44 px each way; the pictures of docs/ in light and dark, on a desk and on a phone."""
    browser.execute_script("document.activeElement.blur()")
    for name, scheme, width, height, phone in VIEWS + [(None, "light", 320, 640, True)]:
        view(browser, width, height, phone, scheme)
        background = browser.execute_script(
            "return getComputedStyle(document.documentElement).backgroundColor")
        assert (background == "rgb(15, 20, 28)") == (scheme == "dark"), (name, background)
        assert overflow(browser) <= 0, "%d px wide: the page scrolls sideways" % width
        if phone:
            assert browser.execute_script("return matchMedia('(pointer: coarse)').matches")
            small = browser.execute_script("""
                return [...document.querySelectorAll('button, select, input')]
                  .map(e => [e.id || e.className, e.getBoundingClientRect()])
                  .filter(([, r]) => r.width > 0 && (r.width < 44 || r.height < 44))
                  .map(([id, r]) => id + ' ' + Math.round(r.width) + 'x' + Math.round(r.height));
            """)
            assert small == [], "touch targets under 44 px at %d px: %s" % (width, small)
        if name:
            shot = os.path.join(folder, name)
            assert browser.save_screenshot(shot)
            keep_screenshot(shot, os.path.join(PICTURES, name))
    view(browser, 1100, 760, False)


def test_page_shows_no_old_read_back_while_the_controller_fails(browser, usb_panel):
    browser.get(usb_panel.url)
    updated = browser.find_element(By.ID, "updated")
    wait(browser, lambda: updated.text == "· live", "the page reading")

    def read_back():
        return [e.text for e in browser.find_elements(By.CSS_SELECTOR, ".rb-angle, .rb-speed")]

    assert all(text.isdigit() for text in read_back())
    # No serial port 9 exists: every read fails from now on.
    assert usb_panel.put("/api/transport", {"transport": "uart", "port": 9})[0] == 200
    status = browser.find_element(By.ID, "status")
    wait(browser, lambda: status.text == "controller error", "the error in the header")
    assert set(read_back()) == {"—"}
    assert updated.text.startswith("· not reading since ")
    # And back: the values and "live" return.
    assert usb_panel.put("/api/transport", {"transport": "usb"})[0] == 200
    wait(browser, lambda: updated.text == "· live" and all(t.isdigit() for t in read_back()),
         "the page reading again")


def card_state(browser):
    """(number of cards, whether they are greyed, whether their controls are disabled)."""
    return browser.execute_script("""
        const cards = document.querySelectorAll('.card');
        const controls = [...document.querySelectorAll('.card input, .card button')];
        return [cards.length, document.querySelector('#servos').classList.contains('greyed'),
                controls.length > 0 && controls.every(c => c.disabled)];
    """)


def test_page_says_in_words_when_the_controller_is_missing(browser, tmp_path):
    p = Panel("usb", tmp_path, sim_args=["--absent"])
    try:
        browser.get(p.url)
        error = browser.find_element(By.ID, "error")
        wait(browser, lambda: error.is_displayed(), "the error on the page")
        assert error.text == (
            "controller not found: check that it is plugged in and that the udev rule "
            "70-kinovex.rules gives you access (install it, then replug the controller)")
        assert browser.find_element(By.ID, "status").text == "controller error"
        # The cards come from the configured count, greyed, with nothing to move.
        assert card_state(browser) == [5, True, True]
        assert {e.text for e in browser.find_elements(By.CSS_SELECTOR, ".rb-angle")} == {"—"}
        assert p.stop() == 0
    finally:
        p.close()


def test_cards_fill_when_the_controller_comes_and_follow_changes_made_elsewhere(browser,
                                                                                tmp_path):
    """The panel's serial port is a link that points at nothing when the page loads, and at a
    simulator later."""
    sim = SerialSim("--log", str(tmp_path / "sim.log"))
    link = str(tmp_path / "com1")
    p = Panel("direct", tmp_path, ["--transport", "uart", "--servos", "5"],
              env=dict(os.environ, KINOVEX_COM1=link))
    try:
        browser.get(p.url)
        wait(browser, lambda: card_state(browser)[0] == 5, "five cards")
        wait(browser, lambda: browser.find_element(By.ID, "status").text == "controller error",
             "the error in the header")
        assert card_state(browser) == [5, True, True]
        os.symlink(sim.path, link)
        wait(browser, lambda: card_state(browser) == [5, False, False], "the cards filled")
        slider = browser.find_element(By.ID, "servo1-angle")
        assert slider.get_attribute("value") == "127"
        card = browser.find_elements(By.CSS_SELECTOR, ".card")[1]
        assert card.find_element(By.CSS_SELECTOR, ".readback").text.startswith(
            "controller's target: angle 127")
        assert "reports no position" in browser.find_element(By.ID, "note").text

        # Another client moves servo 1: the slider follows.
        assert p.put("/api/servos/1", {"angle": 60, "speed": 9})[0] == 200
        wait(browser, lambda: slider.get_attribute("value") == "60", "the slider following")
        assert browser.find_element(By.ID, "servo1-speed").get_attribute("value") == "9"
        # While the person holds the slider it stays where they put it, and follows once let go.
        hold = ActionChains(browser).click_and_hold(slider)
        hold.perform()
        held = slider.get_attribute("value")
        wait(browser, lambda: (sim_angles(str(tmp_path / "sim.log")) or [0, 0])[1] == int(held),
             "the simulator at the held value")
        assert p.put("/api/servos/1", {"angle": 200, "speed": 9})[0] == 200
        time.sleep(1.5)
        assert slider.get_attribute("value") == held
        ActionChains(browser).release().perform()
        wait(browser, lambda: slider.get_attribute("value") == "200", "the slider following again")
        assert p.stop() == 0
    finally:
        p.close()
        sim.close()


def test_page_says_the_servo_count_may_be_wrong(browser, tmp_path):
    # The simulated serial controller has 5 servos; with 3 the speeds would be other servos'.
    p = Panel("serial", tmp_path, ["--servos", "3"])
    try:
        browser.get(p.url)
        error = browser.find_element(By.ID, "error")
        wait(browser, lambda: error.is_displayed(), "the error on the page")
        assert "the servo count may be wrong (the panel was started with --servos 3)" in error.text
        assert "cable" not in error.text
        assert card_state(browser) == [3, True, True]
        assert {e.text for e in browser.find_elements(By.CSS_SELECTOR, ".rb-speed")} == {"—"}
        assert p.stop() == 0
    finally:
        p.close()


def test_page_has_no_serious_accessibility_fault_live_or_without_the_controller(browser,
                                                                               tmp_path):
    """axe-core on the page with its Motion area filled, in each view of docs/ (light and dark,
    desk and phone), while a sequence plays and while the panel cannot read the controller; then
    every state colour of the pills and a card's error, which a run shows only at times."""
    motion_file = tmp_path / "motion.json"
    shutil.copyfile(os.path.join(ROOT, "examples", "wave.json"), str(motion_file))
    p = Panel("usb", tmp_path, panel_args=["--motion-file", str(motion_file)])
    try:
        browser.get(p.url)
        wait(browser, lambda: browser.execute_script(
            "return !document.querySelector('#servos.greyed') && "
            "document.querySelectorAll('#pose-list .pose').length === 3 && "
            "document.querySelectorAll('.sequence .step').length === 3"),
            "the cards and the Motion area filled")
        status = browser.find_element(By.ID, "status")
        bar = browser.find_element(By.ID, "playing-bar")
        # The bar with Stop shows while the sequence plays, until stopped.
        assert p.request("POST", "/api/motion/play", {"sequence": "wave", "loop": 0})[0] == 200
        wait(browser, bar.is_displayed, "the playing bar")
        faults = {}
        for state in ("live", "no controller"):
            if state == "no controller":
                assert p.request("POST", "/api/motion/stop", {})[0] == 200
                wait(browser, lambda: not bar.is_displayed(), "the playing bar gone")
                # No serial port 9 exists: every read fails from now on.
                assert p.put("/api/transport", {"transport": "uart", "port": 9})[0] == 200
                wait(browser, lambda: status.text == "controller error" and browser.find_element(
                    By.ID, "updated").text.startswith("· not reading since "),
                    "the error in the header")
            for name, scheme, width, height, phone in VIEWS:
                view(browser, width, height, phone, scheme)
                faults["%s, %s" % (state, name)] = axe_faults(browser)
        assert_none(faults)

        browser.execute_script("""
            const probe = document.createElement("div");
            probe.id = "state-probe";
            for (const kind of ["", "ok", "busy", "bad"]) {
              const pill = document.createElement("p");
              pill.className = "pill " + kind;
              pill.textContent = "state " + kind;
              probe.appendChild(pill);
            }
            const card = document.querySelector(".card").cloneNode(true);
            card.removeAttribute("aria-label");
            card.querySelectorAll("[id]").forEach(e => e.removeAttribute("id"));
            const error = card.querySelector(".card-error");
            error.hidden = false;
            error.textContent = "the controller did not answer";
            probe.appendChild(card);
            document.body.prepend(probe);
        """)
        for scheme in ("light", "dark"):
            view(browser, 1280, 800, False, scheme)
            faults = {scheme: axe_faults(browser, "#state-probe", ["color-contrast"])}
            assert_none(faults)
        assert p.stop() == 0
    finally:
        p.close()


def test_the_page_trades_the_printed_key_for_a_cookie(browser, tmp_path):
    # A random key, as beyond loopback; --require-token asks for it here on loopback.
    p = Panel("usb", tmp_path, ["--require-token"])
    try:
        printed = re.search(r"serving (http://\S+/\?token=([0-9a-f]{48})) ", p.process.lines[-1])
        assert printed, p.process.lines
        url, key = printed.group(1), printed.group(2)
        assert p.get("/")[0] == 401
        browser.get(url)
        wait(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, ".card")) == 5,
             "five cards")
        # The key has left the address bar and the history; the page's scripts cannot read it.
        assert browser.execute_script("return location.href") == p.url
        assert browser.execute_script("return document.cookie") == ""
        slider = browser.find_element(By.ID, "servo1-angle")
        wait(browser, lambda: slider.is_enabled(), "the page reading")
        start = int(slider.get_attribute("value"))
        slider.send_keys(*[Keys.ARROW_LEFT] * 5)
        wait(browser, lambda: sim_angle(p, 1) == start - 5, "the simulator at the new angle")
        # The cookie carries the key for the page's address without it, too.
        browser.get(p.url)
        wait(browser, lambda: browser.find_element(By.ID, "updated").text == "· live",
             "the page reading again")
        # Without the cookie the page is not even served.
        browser.delete_all_cookies()
        browser.get(p.url)
        assert "needs its key" in browser.find_element(By.TAG_NAME, "body").text
        assert key not in browser.page_source
        assert p.stop() == 0
    finally:
        p.close()
