#!/usr/bin/env python3
"""The station's page in a real browser (headless Chromium through Selenium
and chromedriver): a simulated station of four slots, one unit breaking off.

    station_page.py BUILD_DIR OUT_DIR

Four tiles, progress that rises, the broken unit's FAIL with its stage,
status and advice, counts and yield that match the records; a slot name and
a scanned serial number that carry markup shown as text and run nothing; the
page disconnected when the station ends, and connected again when a new
session starts. The page's screenshot goes to OUT_DIR/station-page.png.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BUILD, OUT = sys.argv[1], sys.argv[2]
PROGRAMME = os.path.abspath(os.path.join(BUILD, "bin", "tarvo-flash-sim"))
MARKUP_SLOT = "<img src=x onerror=window.__ran=1>"
MARKUP_SERIAL = "<img src=x onerror=window.__ran=2>"
SLOTS = f"bay 1  1-1.1\nbay 2  1-1.2\n{MARKUP_SLOT}  1-1.3\nbay 4  1-1.4\n"
# The unit of bay 2 breaks off at block 40, when the page has seen it flashing.
SCENARIO = "adapters=4,units=each,a1.break_block=40"
TOKEN = "browser-test-token-0123456789"


# Every tile as the page shows it now, read at once (the page redraws its
# tiles as events come).
TILES = """
return Array.from(document.querySelectorAll('#tiles .tile')).map(function (t) {
  var text = function (selector) { var e = t.querySelector(selector); return e ? e.textContent : null; };
  return { state: t.dataset.state, name: text('.name'), verdict: text('.verdict'),
           percent: Number(t.querySelector('.bar').getAttribute('aria-valuenow')),
           stage: text('.stage'), status: text('.status'), serial: text('.serial'),
           advice: Array.from(t.querySelectorAll('.advice li')).map(function (l) { return l.textContent; }) };
});
"""


def tiles_now(driver):
    return driver.execute_script(TILES)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what)


class Station:
    """A station session of the simulated programme, its input a pipe."""

    def __init__(self, folder, port):
        env = dict(os.environ, TARVO_SIM_SCENARIO=SCENARIO)
        self.process = subprocess.Popen(
            [PROGRAMME, "--station", "--slots=line.slots", "--log=runs.jsonl",
             f"--serve=127.0.0.1:{port}", "--serve-token-file=line.token"],
            cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        self.output = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("the station ended before serving: " + "".join(self.output))
            self.output.append(line)
            if line.startswith("The station's page and API:"):
                break

    def type(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def end(self):
        self.type("q\n")
        self.process.stdin.close()
        rest = self.process.stdout.read()
        self.process.wait(timeout=60)
        return "".join(self.output) + rest


def main():
    os.makedirs(OUT, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tarvo-browser-")
    profile = tempfile.mkdtemp(prefix="tarvo-chromium-")
    with open(os.path.join(folder, "line.slots"), "w") as f:
        f.write(SLOTS)
    with open(os.path.join(folder, "line.token"), "w") as f:
        f.write(TOKEN + "\n")
    port = free_port()
    url = f"http://127.0.0.1:{port}/"

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1920,1080", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    station = None
    try:
        station = Station(folder, port)
        driver.get(url)
        wait = WebDriverWait(driver, 30, poll_frequency=0.05)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-connected") == "yes")
        check(True, "the page is connected")
        tiles = wait.until(lambda d: tiles_now(d) or None)
        check(len(tiles) == 4, "four tiles")
        names = [t["name"] for t in tiles]
        check(names == ["bay 1", "bay 2", MARKUP_SLOT, "bay 4"], f"the slots' names as text: {names}")

        station.type(MARKUP_SERIAL + "\n")  # a scanned serial number starts the cycle

        def percents(d):
            return [t["percent"] for t in tiles_now(d)]

        first = wait.until(lambda d: (p := percents(d)) and any(0 < x < 100 for x in p) and p)
        risen = WebDriverWait(driver, 60, poll_frequency=0.05).until(
            lambda d: (p := percents(d)) and any(0 < a < b for a, b in zip(first, p)) and p)
        check(True, f"progress rises: {first} then {risen}")
        flashing = [t["verdict"] for t in tiles_now(driver) if t["state"] == "flashing"]
        check(any(v.endswith(" %") for v in flashing), f"a flashing tile shows its percentage: {flashing}")

        def done(d):
            now = tiles_now(d)
            return now if all(t["state"] in ("pass", "fail") for t in now) else None

        tiles = WebDriverWait(driver, 120, poll_frequency=0.1).until(done)
        states = [t["state"] for t in tiles]
        check(states == ["pass", "fail", "pass", "pass"], f"bay 2 failed, the others passed: {states}")
        failed = tiles[1]
        check(failed["verdict"] == "FAIL", "FAIL in words")
        check(all(tiles[k]["verdict"] == "PASS" for k in (0, 2, 3)), "PASS in words")
        with open(os.path.join(folder, "runs.jsonl")) as f:
            records = [json.loads(line) for line in f]
        broken = next(r for r in records if r["slot"] == "bay 2")
        check(failed["stage"] == "Stage: " + broken["stage"], f"the failed tile's stage: {failed['stage']}")
        check(failed["status"] == "Status: " + broken["status_name"], f"the failed tile's status: {failed['status']}")
        check(failed["advice"] == broken["advice"] and failed["advice"],
              f"the failed tile's advice: {failed['advice']}")
        serials = [t["serial"] for t in tiles]
        check(serials == ["Board " + MARKUP_SERIAL] * 4, f"the scanned serial number as text: {serials}")

        flashed = sum(r["result"] == "flashed" for r in records)
        failed_count = len(records) - flashed
        wait.until(lambda d: d.find_element(By.ID, "units").text == str(len(records)))
        counts = {k: driver.find_element(By.ID, k).text for k in ("units", "flashed", "failed", "yield")}
        want = {"units": "4", "flashed": str(flashed), "failed": str(failed_count),
                "yield": f"{100 * flashed / len(records):.1f} %"}
        check(len(records) == 4 and counts == want, f"counts and yield match the records: {counts}")
        image = driver.find_element(By.ID, "image-sha256").text
        check(image == records[0]["image_sha256"], "the image's SHA-256")
        check(driver.execute_script("return document.querySelectorAll('img').length") == 0, "no img element made")
        check(driver.execute_script("return window.__ran === undefined"), "no markup ran")
        driver.save_screenshot(os.path.join(OUT, "station-page.png"))
        check(True, "screenshot " + os.path.join(OUT, "station-page.png"))

        output = station.end()
        station = None
        check("Station session ended after 1 cycle." in output, "the session ended")
        WebDriverWait(driver, 30).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-connected") == "no")
        check(driver.find_element(By.ID, "connection").text.startswith("Disconnected"),
              "the page shows it is disconnected")
        driver.save_screenshot(os.path.join(OUT, "station-page-disconnected.png"))

        station = Station(folder, port)
        WebDriverWait(driver, 30).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-connected") == "yes"
            and d.find_element(By.ID, "units").text == "0")
        check(driver.find_element(By.ID, "connection").text == "Connected",
              "the page reconnects to the new session by itself")
        station.end()
        station = None
        print("browser test: passed")
    finally:
        if station is not None:
            station.process.kill()
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
