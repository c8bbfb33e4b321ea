#!/usr/bin/env python3
"""realtime.html in headless Firefox ESR: the trip figures.

The page is loaded from file:// while this test rewrites ~pos.txt and ~pos.js
with the program's own writer: the trip's figures are hidden before there is
a trip, then shown as the figures say, and hidden again when a new run has
none. Firefox is driven through its own remote protocol (Marionette: JSON
messages over a local TCP socket), which needs no driver program beside the
browser.

  realtime_page_firefox_test.py BIN_DIR WRITER

BIN_DIR holds realtime.html and leaflet/; WRITER is live_page_writer. With
ZANTROPE_SCREENSHOT_DIR set, a screenshot at 800 x 600 is left there.
"""

import base64
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from trip_texts import TRIP_IDS, trip_texts

WAIT = 20  # seconds for anything the browser or the page does


def iso(at):
    return at.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (at.microsecond // 1000)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Marionette:
    """The few commands of Firefox's remote protocol this test needs. Each
    message is its length in decimal, a colon and a JSON array: commands
    [0, id, name, parameters], answers [1, id, error, result]."""

    def __init__(self, port):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.buffer = b""
        self.next_id = 1
        self.read()  # the greeting

    def read(self):
        while b":" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("Firefox closed the connection")
            self.buffer += chunk
        length, rest = self.buffer.split(b":", 1)
        n = int(length)
        while len(rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("Firefox closed the connection")
            rest += chunk
        self.buffer = rest[n:]
        return json.loads(rest[:n])

    def command(self, name, params=None):
        msg_id = self.next_id
        self.next_id += 1
        data = json.dumps([0, msg_id, name, params or {}]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            answer = self.read()
            if answer[0] == 1 and answer[1] == msg_id:
                if answer[2]:
                    raise RuntimeError("%s: %r" % (name, answer[2]))
                return answer[3]

    def script(self, source, *args):
        result = self.command("WebDriver:ExecuteScript", {"script": source, "args": list(args)})
        return result.get("value") if isinstance(result, dict) else result


def main():
    bin_dir, writer = sys.argv[1], sys.argv[2]
    firefox = shutil.which("firefox-esr") or shutil.which("firefox")
    if not firefox:
        print("FAIL Firefox ESR is not installed (firefox-esr)")
        return 1
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    work = tempfile.mkdtemp(prefix="zantrope-firefox-")
    browser = None
    try:
        site = os.path.join(work, "site")
        os.mkdir(site)
        shutil.copy(os.path.join(bin_dir, "realtime.html"), site)
        shutil.copytree(os.path.join(bin_dir, "leaflet"), os.path.join(site, "leaflet"))
        track = [(35.681236, 139.767125), (35.681500, 139.768000), (35.682000, 139.769200)]

        def write(trip=None):
            args = ["--trip=%r,%r,%r,%r" % trip] if trip else []
            subprocess.run([writer] + args + [site, iso(datetime.datetime.now(datetime.timezone.utc))] +
                           ["%.6f,%.6f" % p for p in track], check=True, timeout=10)

        write()
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        port = free_port()
        prefs = {
            "marionette.port": port,
            # No network for the page: map tiles cannot load, as offline.
            "network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": 9,
            "network.proxy.ssl": "127.0.0.1", "network.proxy.ssl_port": 9,
            "network.proxy.allow_hijacking_localhost": True,
            "browser.shell.checkDefaultBrowser": False, "browser.startup.homepage_override.mstone": "ignore",
            "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.disabledForTesting": True, "intl.accept_languages": "ja",
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for k, v in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(k), json.dumps(v)))
        env = dict(os.environ, MOZ_HEADLESS="1", MOZ_HEADLESS_WIDTH="800", MOZ_HEADLESS_HEIGHT="600")
        browser = subprocess.Popen([firefox, "--headless", "--marionette", "--no-remote", "--profile", profile],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        m = Marionette(port)
        m.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}})
        m.command("WebDriver:SetWindowRect", {"width": 800, "height": 600})
        version = m.script("return navigator.userAgent;")
        print("browser: " + version)

        text = lambda element_id: m.script("return document.getElementById(arguments[0]).textContent;", element_id)
        shown = lambda: m.script("return Array.prototype.map.call(document.querySelectorAll('.item.trip'),"
                                 "  function (e) { return e.offsetParent !== null; });")

        def wait_for(condition):
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                if condition():
                    return True
                time.sleep(0.1)
            return False

        m.command("WebDriver:Navigate", {"url": "file://" + os.path.join(site, "realtime.html")})
        check(wait_for(lambda: text("lat") == "35.682000"), "file://: the position of ~pos.js is shown: %r" % text("lat"))
        check(shown() == [False] * 4, "no trip yet: its figures are hidden: %r" % shown())

        for trip in ((2701.94, 269.0, 36.16, 71.11), (845.3, 3725.9, 0.82, 3.6)):
            write(trip)
            expected = trip_texts(trip)
            ok = wait_for(lambda: [text(i) for i in TRIP_IDS] == expected)
            check(ok, "trip %r shown as %r: %r" % (trip, expected, [text(i) for i in TRIP_IDS]))
            check(shown() == [True] * 4, "the trip's figures are visible: %r" % shown())
        shots = os.environ.get("ZANTROPE_SCREENSHOT_DIR")
        if shots:
            write((2701.94, 269.0, 36.16, 71.11))
            wait_for(lambda: text("tripDistance") == "2.70 km")
            os.makedirs(shots, exist_ok=True)
            path = os.path.join(shots, "realtime-firefox-800px.png")
            png = m.command("WebDriver:TakeScreenshot", {"full": False})
            with open(path, "wb") as f:
                f.write(base64.b64decode(png["value"] if isinstance(png, dict) else png))
            print("screenshot: " + path)
        fits = m.script("if (document.documentElement.scrollWidth > window.innerWidth) return false;"
                        "return Array.prototype.every.call(document.querySelectorAll('.value, .label'),"
                        "  function (e) { return e.scrollWidth <= e.clientWidth; });")
        check(fits, "every value and label fits its box")

        write()
        check(wait_for(lambda: shown() == [False] * 4), "a new run without a trip hides its figures: %r" % shown())
        try:
            m.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (ConnectionError, OSError, RuntimeError):
            pass
    finally:
        if browser:
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
