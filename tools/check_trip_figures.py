#!/usr/bin/env python3
"""Checks the trip figures of the live page's script file against the NMEA log
written in the same run, computed here again without any of the program's
code: the sentences read with this script's own small reader, the standing
rule and the trip figures as src/report/standing.h and trip_figures.h state
them in words, the geodesics with GeographicLib's Python port.

    check_trip_figures.py POS_JS NMEA_LOG

The figures are worked out over the log's fixes up to the one whose time the
script file names (its "time"), and must equal the file's to its decimals.
Exit status 0 when they do, 1 when not, 2 on bad input."""

import calendar
import json
import math
import re
import sys

from geographiclib.geodesic import Geodesic

START_SPEED = 1.0  # m/s
STOP_SPEED = 0.5
LEAVE_RADIUS = 10.0  # m
START_SECONDS = 2.0
STOP_SECONDS = 3.0
BASELINE_SECONDS = 5.0
JUMP_SPEED = 300.0
MAX_HISTORY = 4096
KNOT = 1852.0 / 3600.0


def on_globe(lat, lon):
    return abs(lat) <= 90.0 and abs(lon) <= 180.0


def geodesic(a, b):
    if a[0] == b[0] and a[1] == b[1]:
        return 0.0
    return Geodesic.WGS84.Inverse(a[0], a[1], b[0], b[1])["s12"]


class Rule:
    def __init__(self):
        self.standing = True
        self.last_was_jump = False
        self.previous = None  # (t, lat, lon)
        self.anchor = None
        self.motion_since = None
        self.stop_since = None
        self.history = []

    def feed(self, t, lat, lon, sog):
        """Returns None for a fix not taken, else a dict of the verdict."""
        if not (math.isfinite(t) and math.isfinite(lat) and math.isfinite(lon) and on_globe(lat, lon)):
            return None
        if self.previous is not None and not t > self.previous[0]:
            return None
        step_m = step_s = 0.0
        if self.previous is not None:
            step_m = geodesic(self.previous[1:], (lat, lon))
            step_s = t - self.previous[0]
            if not self.last_was_jump and step_m > JUMP_SPEED * step_s:
                self.last_was_jump = True
                return None
        else:
            self.anchor = (lat, lon)
        self.last_was_jump = False
        while len(self.history) >= 2 and self.history[1][0] <= t - BASELINE_SECONDS:
            self.history.pop(0)
        if sog is not None and math.isfinite(sog) and sog >= 0.0:
            speed = sog
        elif self.history and t - self.history[0][0] >= BASELINE_SECONDS:
            speed = geodesic(self.history[0][1:], (lat, lon)) / (t - self.history[0][0])
        else:
            speed = None
        self.history.append((t, lat, lon))
        if len(self.history) > MAX_HISTORY:
            self.history.pop(0)
        fast = speed is not None and speed >= START_SPEED
        slow = speed is not None and speed < STOP_SPEED
        started = False
        if self.standing:
            motion = fast and geodesic(self.anchor, (lat, lon)) >= LEAVE_RADIUS
            if not motion:
                self.motion_since = None
            else:
                if self.motion_since is None:
                    self.motion_since = t
                if t - self.motion_since >= START_SECONDS:
                    self.standing = False
                    started = True
                    self.motion_since = self.stop_since = None
        else:
            if not slow:
                self.stop_since = None
            else:
                if self.stop_since is None:
                    self.stop_since = t
                if t - self.stop_since >= STOP_SECONDS:
                    self.standing = True
                    self.anchor = (lat, lon)
                    self.stop_since = self.motion_since = None
        self.previous = (t, lat, lon)
        return {"standing": self.standing, "started": started, "speed": speed, "step_m": step_m, "step_s": step_s}


class Trip:
    def __init__(self):
        self.rule = Rule()
        self.distance = self.moving = self.highest = 0.0
        self.pending = [0.0, 0.0, 0.0]  # metres, seconds, highest m/s
        self.slow = [0.0, 0.0]

    def add(self, t, lat, lon, sog):
        v = self.rule.feed(t, lat, lon, sog)
        if v is None:
            return
        speed = v["speed"] if v["speed"] is not None else 0.0
        if v["standing"]:
            self.slow = [0.0, 0.0]
            if speed >= START_SPEED:
                self.pending[0] += v["step_m"]
                self.pending[1] += v["step_s"]
                self.pending[2] = max(self.pending[2], speed)
            else:
                self.pending = [0.0, 0.0, 0.0]
            return
        if not v["started"] and speed < STOP_SPEED:
            self.slow[0] += v["step_m"]
            self.slow[1] += v["step_s"]
            return
        self.distance += self.slow[0] + v["step_m"]
        self.moving += self.slow[1] + v["step_s"]
        self.slow = [0.0, 0.0]
        self.highest = max(self.highest, speed)
        if v["started"]:
            self.distance += self.pending[0]
            self.moving += self.pending[1]
            self.highest = max(self.highest, self.pending[2])
            self.pending = [0.0, 0.0, 0.0]

    def figures(self):
        if self.moving <= 0.0:
            return None
        return {"distance": self.distance, "moving": self.moving, "average": self.distance / self.moving * 3.6,
                "highest": self.highest * 3.6}


def checksum_ok(line):
    m = re.fullmatch(r"[$!]([^*]*)\*([0-9A-Fa-f]{2})", line)
    if not m:
        return False
    c = 0
    for ch in m.group(1):
        c ^= ord(ch)
    return c == int(m.group(2), 16)


def degrees(value, hemi, width):
    if not value or hemi not in "NSEW" or not hemi:
        return None
    d = int(value[:width]) + float(value[width:]) / 60.0
    return -d if hemi in "SW" else d


def epochs(log_text):
    """The log's fixes in order: (utc seconds, lat, lon, speed m/s or None),
    one per time of day, from its GGA and RMC sentences."""
    out = []
    current = None
    date = None
    for raw in log_text.splitlines():
        line = raw.strip()
        if not checksum_ok(line):
            continue
        f = line.split("*")[0].split(",")
        kind = f[0][3:]
        if kind not in ("GGA", "RMC") or len(f) < 7 or not f[1]:
            continue
        hms = f[1]
        if current is None or current["hms"] != hms:
            current = {"hms": hms, "valid": False, "invalid": False, "pos": None, "speed": None, "date": None}
            out.append(current)
        if kind == "GGA":
            quality = int(f[6]) if f[6] else 0
            sats = int(f[7]) if len(f) > 7 and f[7] else None
            if quality in (0, 7, 8):
                current["invalid"] = True
            elif sats != 0:
                current["valid"] = True
            pos = (degrees(f[2], f[3], 2), degrees(f[4], f[5], 3))
            if current["pos"] is None and None not in pos:
                current["pos"] = pos
        else:
            if f[2] == "A":
                current["valid"] = True
            elif f[2] == "V":
                current["invalid"] = True
            pos = (degrees(f[3], f[4], 2), degrees(f[5], f[6], 3))
            if None not in pos:
                current["pos"] = pos
            if len(f) > 7 and f[7]:
                current["speed"] = float(f[7]) * KNOT
            if len(f) > 9 and len(f[9]) == 6:
                date = (2000 + int(f[9][4:6]), int(f[9][2:4]), int(f[9][0:2]))
                current["date"] = date
        if current["date"] is None:
            current["date"] = date
    fixes = []
    for e in out:
        if not e["valid"] or e["invalid"] or e["pos"] is None or e["pos"] == (0.0, 0.0) or e["date"] is None:
            continue
        hms = e["hms"]
        y, mo, d = e["date"]
        whole = calendar.timegm((y, mo, d, int(hms[0:2]), int(hms[2:4]), int(hms[4:6]), 0, 0, 0))
        ms = round(float("0" + hms[6:]) * 1000) if len(hms) > 6 else 0
        iso = "%04d-%02d-%02dT%s:%s:%s.%03dZ" % (y, mo, d, hms[0:2], hms[2:4], hms[4:6], ms)
        fixes.append((whole + ms / 1000.0, e["pos"][0], e["pos"][1], e["speed"], iso))
    return fixes


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    js = open(argv[1], encoding="utf-8").read()
    m = re.fullmatch(r"zantropePosition\((.*)\);\n", js, re.S)
    if not m:
        print("not a script file: " + argv[1], file=sys.stderr)
        return 2
    page = json.loads(m.group(1))
    fixes = epochs(open(argv[2], encoding="ascii", errors="replace").read())
    last = max((i for i, f in enumerate(fixes) if f[4] == page["time"]), default=None)
    if last is None:
        print("the log has no fix of the script file's time %s" % page["time"], file=sys.stderr)
        return 1
    trip = Trip()
    for t, lat, lon, sog, _ in fixes[: last + 1]:
        trip.add(t, lat, lon, sog)
    expected = trip.figures()
    got = page.get("trip")
    print("fixes %d, script file %s, worked out %s" % (last + 1, json.dumps(got), json.dumps(expected)))
    if expected is None or got is None:
        return 0 if expected is None and got is None else 1
    decimals = {"distance": 2, "moving": 3, "average": 2, "highest": 2}
    ok = True
    for key, places in decimals.items():
        # Equal to the printed decimals (half a unit of the last one, and a
        # hair for the rounding of the two geodesic implementations).
        if abs(got[key] - expected[key]) > 0.5 * 10 ** -places + 1e-9 * abs(expected[key]):
            print("%s: script file %r, worked out %r" % (key, got[key], expected[key]), file=sys.stderr)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
