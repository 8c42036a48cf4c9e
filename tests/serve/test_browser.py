"""The page in a real headless Chromium driven by Selenium, against the simulator program: it
loads without script errors, shows live pictures, steers the camera, shows the control right and
the contacts, and fits a phone."""
import os
import shutil
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import ARTEFACTS, WAIT, Serve, Simulator, wait_for


def find_browser():
    """Chromium and its driver: from TESPVIEW_CHROMIUM / TESPVIEW_CHROMEDRIVER, else on PATH."""
    chromium = os.environ.get("TESPVIEW_CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    driver = os.environ.get("TESPVIEW_CHROMEDRIVER") or shutil.which("chromedriver")
    assert chromium and driver, "chromium and chromium-driver are needed (scripts/setup.sh)"
    return chromium, driver


@pytest.fixture(scope="module")
def servers():
    sim = Simulator()
    s = Serve("--host", sim.host, "--port", str(sim.port))
    yield sim, s
    assert s.stop() == 0
    sim.stop()


@pytest.fixture(scope="module")
def browser():
    chromium, driver = find_browser()
    profile = tempfile.mkdtemp(prefix="serve-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--window-size=1280,900", "--user-data-dir=" + profile):
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    b = webdriver.Chrome(service=Service(driver), options=options)
    b.set_page_load_timeout(WAIT)
    yield b
    b.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def page(servers, browser):
    sim, s = servers
    browser.get(s.url)
    until(browser, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-loaded"))
    return browser


def until(browser, condition, timeout=WAIT):
    return WebDriverWait(browser, timeout, poll_frequency=0.05).until(condition)


def text_of(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def severe(browser):
    return [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]


def test_page_loads_without_script_errors(page):
    assert severe(page) == []
    assert text_of(page, "session-state") == "Session open"
    assert [o.text for o in page.find_elements(By.CSS_SELECTOR, "#camera option")] == [
        "Camera 1", "Camera 2"]
    assert len(page.find_elements(By.CSS_SELECTOR, "#preset option")) > 1
    assert len(page.find_elements(By.CSS_SELECTOR, "#inputs .lamp")) == 8
    assert len(page.find_elements(By.CSS_SELECTOR, "#outputs button.lamp")) == 8


def test_the_picture_is_live(page):
    live = page.find_element(By.ID, "live")
    until(page, lambda b: b.execute_script("return arguments[0].naturalWidth", live) == 320)
    first = live.screenshot_as_png
    # The simulator's bar moves with every picture.
    until(page, lambda b: live.screenshot_as_png != first, timeout=5)
    until(page, lambda b: int(b.find_element(By.ID, "pps").get_attribute("data-rate") or 0) >= 5)


def test_taking_the_right_and_steering(page, servers):
    sim, s = servers
    pad_right = page.find_element(By.CSS_SELECTOR, '#pad button[data-dir="2"]')
    assert not pad_right.is_enabled()  # nothing steers without the right
    page.find_element(By.ID, "take").click()
    until(page, lambda b: b.find_element(By.ID, "control-state").get_attribute("data-state")
          == "held")
    assert text_of(page, "control-state") == "You hold the control right."
    assert s.state()["control"] == "held"
    pan = s.call("GetCameraPos", 1)["out"][0]
    ActionChains(page).click_and_hold(pad_right).pause(0.3).release().perform()
    wait_for(lambda: s.call("GetCameraPos", 1)["out"][0] > pan, what="the camera to pan right")
    pan = s.call("GetCameraPos", 1)["out"][0]
    until(page, lambda b: int(b.find_element(By.ID, "position").get_attribute("data-pan")) == pan)
    # Arrow keys steer too while the right is held.
    ActionChains(page).key_down(Keys.ARROW_LEFT).pause(0.3).key_up(Keys.ARROW_LEFT).perform()
    wait_for(lambda: s.call("GetCameraPos", 1)["out"][0] < pan, what="the camera to pan left")
    tilt = s.call("GetCameraPos", 1)["out"][1]
    ActionChains(page).key_down(Keys.ARROW_UP).pause(0.3).key_up(Keys.ARROW_UP).perform()
    wait_for(lambda: s.call("GetCameraPos", 1)["out"][1] > tilt, what="the camera to tilt up")
    page.find_element(By.ID, "release").click()
    until(page, lambda b: b.find_element(By.ID, "control-state").get_attribute("data-state")
          == "none")
    assert severe(page) == []


def test_contacts_show_and_outputs_switch(page, servers):
    sim, s = servers
    lamp = page.find_element(By.CSS_SELECTOR, '#inputs .lamp[data-n="3"]')
    assert "on" not in lamp.get_attribute("class")
    sim.command("input 3 1")
    until(page, lambda b: "on" in lamp.get_attribute("class"))
    sim.command("motion 2 1")
    until(page, lambda b: "on" in b.find_element(
        By.CSS_SELECTOR, '#motion .lamp[data-n="2"]').get_attribute("class"))
    sim.command("input 3 0")
    until(page, lambda b: "on" not in lamp.get_attribute("class"))
    # Switching an output from the page reaches the server, whose notice lights the lamp.
    output = page.find_element(By.CSS_SELECTOR, '#outputs .lamp[data-n="4"]')
    output.click()
    until(page, lambda b: "on" in output.get_attribute("class"))
    assert s.call("GetIOOutputStatus", 4)["result"] == 1


def test_screenshot_and_phone_width(page, servers):
    os.makedirs(ARTEFACTS, exist_ok=True)
    page.execute_script("window.scrollTo(0, 0)")
    assert page.find_element(By.ID, "last-error").is_displayed() is False
    assert page.save_screenshot(os.path.join(ARTEFACTS, "serve-page.png"))
    page.set_window_size(390, 844)
    page.refresh()
    until(page, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-loaded"))
    width = page.execute_script("return window.innerWidth")
    assert page.execute_script("return document.documentElement.scrollWidth") <= width
    live = page.find_element(By.ID, "live").rect
    panel = page.find_element(By.CSS_SELECTOR, ".panel").rect
    assert live["width"] <= width and live["width"] > 0.8 * width
    assert panel["y"] >= live["y"] + live["height"]  # the controls go below the picture
    page.execute_script("window.scrollTo(0, 0)")
    assert page.save_screenshot(os.path.join(ARTEFACTS, "serve-phone.png"))
    assert severe(page) == []
