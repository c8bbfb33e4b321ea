#!/usr/bin/env python3
"""realtime.html in a real browser (headless Chromium through Selenium).

The page is loaded from file:// (as the program opens it) while this test
rewrites ~pos.txt and ~pos.js with the program's own writer: the position
shown must follow, the age must be that of the fix's time, speed and course
are shown, the track is drawn, the trip figures are shown once there is a trip
(hidden before and after a new start), the page fits a phone-sized window,
and the browser logs no error. The same page is then served over HTTP.

  realtime_page_test.py BIN_DIR WRITER [SCREENSHOT.png]

BIN_DIR holds realtime.html and leaflet/; WRITER is live_page_writer.
"""

import datetime
import functools
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

from trip_texts import TRIP_IDS, trip_texts

WAIT = 10  # seconds for anything the page does


def iso(at):
    return at.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (at.microsecond // 1000)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    bin_dir, writer = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("ZANTROPE_SCREENSHOT")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    work = tempfile.mkdtemp(prefix="zantrope-page-")
    server = None
    driver = None
    try:
        site = os.path.join(work, "site")
        os.mkdir(site)
        shutil.copy(os.path.join(bin_dir, "realtime.html"), site)
        leaflet = os.path.join(bin_dir, "leaflet")
        check(os.path.isfile(os.path.join(leaflet, "leaflet.js")), "Leaflet lies beside the page")
        shutil.copytree(leaflet, os.path.join(site, "leaflet"))

        def write(at, *points, trip=None):
            args = ["--trip=%r,%r,%r,%r" % trip] if trip else []
            subprocess.run([writer] + args + [site, iso(at)] + ["%.6f,%.6f" % p for p in points], check=True,
                           timeout=10)

        track = [(35.681236, 139.767125), (35.681500, 139.768000), (35.682000, 139.769200)]
        fix_time = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=3)
        write(fix_time, *track[:2])

        options = Options()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + os.path.join(work, "profile"),
                    # No network for the page: map tiles cannot load, as offline.
                    "--proxy-server=127.0.0.1:9",
                    "--window-size=412,860", "--lang=ja"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver", port=free_port())
        driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(WAIT)
        wait = WebDriverWait(driver, WAIT)
        text = lambda element_id: driver.find_element("id", element_id).text

        driver.get("file://" + os.path.join(site, "realtime.html"))
        try:
            wait.until(lambda d: text("lat") == "35.681500")
            check(True, "file://: the position of ~pos.js is shown")
        except Exception:
            check(False, "file://: the position of ~pos.js is shown (lat=%r, state=%r)" % (text("lat"), text("state")))
        check(text("lon") == "139.768000", "longitude shown: %r" % text("lon"))
        age = text("age")
        expected = (datetime.datetime.now(datetime.timezone.utc) - fix_time).total_seconds()
        shown = int(age.split()[0]) if age.endswith(" 秒前") else -100
        check(abs(shown - expected) <= 2, "age from the fix's own time: %r, expected about %.0f s" % (age, expected))
        check(text("speed") == "23.2 km/h\n12.5 kn", "speed: %r" % text("speed"))
        check(text("course") == "87.5° 東", "course: %r" % text("course"))
        check(text("satellites") == "9", "satellites: %r" % text("satellites"))
        trip_shown = lambda: driver.execute_script(
            "return Array.prototype.map.call(document.querySelectorAll('.item.trip'),"
            "  function (e) { return e.offsetParent !== null; });")
        check(trip_shown() == [False] * 4, "no trip yet: its figures are hidden: %r" % trip_shown())

        # The program writes again, now with a trip: the page follows within
        # its poll.
        trip = (2701.94, 269.0, 36.16, 71.11)
        write(datetime.datetime.now(datetime.timezone.utc), *track, trip=trip)
        try:
            wait.until(lambda d: text("lat") == "35.682000")
            check(True, "a rewritten ~pos.js moves the position shown")
        except Exception:
            check(False, "a rewritten ~pos.js moves the position shown (lat=%r)" % text("lat"))
        check(text("state") == "受信中", "state while data is fresh: %r" % text("state"))
        try:
            wait.until(lambda d: text("tripDistance") != "-")
        except Exception:
            pass
        shown = [text(i) for i in TRIP_IDS]
        check(shown == trip_texts(trip), "trip figures shown: %r, expected %r" % (shown, trip_texts(trip)))
        check(trip_shown() == [True] * 4, "the trip's figures are visible: %r" % trip_shown())
        mode = driver.execute_script("return window.zantropeMapMode && window.zantropeMapMode();")
        check(mode == "grid", "offline, the map is a plain grid: %r" % mode)
        drawn = driver.execute_script(
            "var p = document.querySelector('#map path.leaflet-interactive'); return p ? p.getAttribute('d') : '';")
        check(drawn.count("L") >= 2, "the track is drawn through all points: %r" % drawn[:80])
        fits = driver.execute_script(
            "if (document.documentElement.scrollWidth > window.innerWidth) return false;"
            "return Array.prototype.every.call(document.querySelectorAll('.value'),"
            "  function (e) { return e.scrollWidth <= e.clientWidth; });")
        check(fits, "the page and every value fit a phone-sized window")
        if screenshot:
            time.sleep(0.5)
            driver.save_screenshot(screenshot)
            print("screenshot: " + screenshot)

        # A desktop window 800 px wide, at scale 1 and 2: the map's label and
        # every value are seen whole, inside the map's box.
        shots = os.environ.get("ZANTROPE_SCREENSHOT_DIR")
        for scale in (1, 2):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 800, "height": 600, "deviceScaleFactor": scale, "mobile": False})
            time.sleep(0.3)
            width = driver.execute_script("return window.innerWidth;")
            label = driver.execute_script(
                "var e = document.getElementById('mapMode'), box = document.getElementById('mapBox');"
                "var r = e.getBoundingClientRect(), b = box.getBoundingClientRect();"
                "return {text: e.textContent, scroll: e.scrollWidth, client: e.clientWidth, height: r.height,"
                "        line: parseFloat(getComputedStyle(e).lineHeight) || 0,"
                "        inside: r.left >= b.left && r.right <= b.right && r.top >= b.top};")
            check(width == 800, "scale %d: the window is 800 px wide: %r" % (scale, width))
            check(label["text"] == "オフライン: 格子表示", "scale %d: the map's label: %r" % (scale, label["text"]))
            check(label["scroll"] <= label["client"] and label["inside"],
                  "scale %d: the map's label is not cut: %r" % (scale, label))
            check(label["line"] == 0 or label["height"] < 2 * label["line"],
                  "scale %d: the map's label is one line: %r" % (scale, label))
            fits = driver.execute_script(
                "if (document.documentElement.scrollWidth > window.innerWidth) return false;"
                "return Array.prototype.every.call(document.querySelectorAll('.value, .label, header *'),"
                "  function (e) { return e.scrollWidth <= e.clientWidth; });")
            check(fits, "scale %d: the page and every value and label fit 800 px" % scale)
            if shots:
                os.makedirs(shots, exist_ok=True)
                path = os.path.join(shots, "realtime-800px-%dx.png" % scale)
                driver.save_screenshot(path)
                print("screenshot: " + path)
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        # A position twelve minutes old is shown as such, not as just updated.
        short_trip = (845.3, 3725.9, 0.82, 3.6)
        write(datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=12, seconds=5), *track,
              trip=short_trip)
        try:
            wait.until(lambda d: text("age").startswith("12 分"))
            check(True, "a 12-minute-old fix shows as 12 minutes old")
        except Exception:
            check(False, "a 12-minute-old fix shows as 12 minutes old (age=%r)" % text("age"))
        check(text("state").startswith("データが古く"), "stale data is said to be stale: %r" % text("state"))
        shown = [text(i) for i in TRIP_IDS]
        check(shown == trip_texts(short_trip),
              "a trip under a kilometre and over an hour: %r, expected %r" % (shown, trip_texts(short_trip)))

        errors = [e for e in driver.get_log("browser")
                  if e.get("level") == "SEVERE" and "tile.openstreetmap.org" not in e.get("message", "")]
        check(not errors, "no errors in the browser's console: %r" % errors)

        # Served over HTTP the page works the same.
        port = free_port()
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        write(datetime.datetime.now(datetime.timezone.utc), (34.0, 135.5))
        driver.get("http://127.0.0.1:%d/realtime.html" % port)
        try:
            wait.until(lambda d: text("lat") == "34.000000")
            check(True, "over HTTP the position is shown")
        except Exception:
            check(False, "over HTTP the position is shown (lat=%r)" % text("lat"))
        check(trip_shown() == [False] * 4, "a new run without a trip hides its figures: %r" % trip_shown())
        errors = [e for e in driver.get_log("browser")
                  if e.get("level") == "SEVERE" and "tile.openstreetmap.org" not in e.get("message", "")]
        check(not errors, "no errors in the browser's console over HTTP: %r" % errors)
    finally:
        if driver:
            driver.quit()
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
