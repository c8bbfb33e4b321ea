#!/usr/bin/python3
"""Checks the expected outputs of the recorded trip independently of the
program: every NMEA sentence is decoded with pynmea2 (checksums verified)
and compared with the trip's fixes; speeds and courses are recomputed here on
a sphere; the position file and the message-log lines are checked against the
trip with Python's own date arithmetic.

Usage: check_trip_nmea.py DATA_FOLDER
"""
import math
import sys
from datetime import datetime, timedelta, timezone

import pynmea2

JST = timezone(timedelta(hours=9))
failures = []


def fail(msg):
    failures.append(msg)


def load_trip(folder):
    fixes = []
    with open(f"{folder}/trip.csv") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            stamp, lat, lon, alt, sats, hdop = line.strip().split(",")
            t = datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
            fixes.append(dict(t=t, lat=float(lat), lon=float(lon), alt=float(alt), sats=int(sats), hdop=float(hdop)))
    return fixes


def whole_second(t):
    """The report's time as the program keeps it: whole seconds, 999 ms
    counting as the next second."""
    ms = t.microsecond // 1000
    base = t.replace(microsecond=0)
    return (base + timedelta(seconds=1), 0) if ms == 999 else (base, ms)


def haversine_m(a, b):
    r = 6371008.8
    p1, p2 = math.radians(a["lat"]), math.radians(b["lat"])
    dp, dl = p2 - p1, math.radians(b["lon"] - a["lon"])
    h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * r * math.asin(math.sqrt(h))


def bearing_deg(a, b):
    p1, p2 = math.radians(a["lat"]), math.radians(b["lat"])
    dl = math.radians(b["lon"] - a["lon"])
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return (math.degrees(math.atan2(y, x)) + 360) % 360


def angle_diff(a, b):
    return abs((a - b + 180) % 360 - 180)


def main(folder):
    fixes = load_trip(folder)
    with open(f"{folder}/trip_expected.nmea", "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\r\n") or b"\n" in raw.replace(b"\r\n", b""):
        fail("NMEA log lines must all end in CR LF")
    lines = raw.decode("ascii").split("\r\n")[:-1]

    # A repeated time stamp writes nothing; every other fix writes GGA + RMC.
    written = [f for i, f in enumerate(fixes) if i == 0 or f["t"] != fixes[i - 1]["t"]]
    if len(lines) != 2 * len(written):
        fail(f"{len(lines)} lines for {len(written)} written fixes")

    prev, last_course = None, 0.0
    for i, fix in enumerate(written):
        gga = pynmea2.parse(lines[2 * i], check=True)
        rmc = pynmea2.parse(lines[2 * i + 1], check=True)
        if gga.sentence_type != "GGA" or rmc.sentence_type != "RMC":
            fail(f"pair {i}: {gga.sentence_type}, {rmc.sentence_type}")
            continue
        t, ms = whole_second(fix["t"])
        for s in (gga, rmc):
            if s.timestamp.replace(tzinfo=None) != t.time().replace(microsecond=(ms // 10) * 10000):
                fail(f"pair {i}: time {s.timestamp} for {fix['t']}")
            if abs(s.latitude - fix["lat"]) > 1e-7 or abs(s.longitude - fix["lon"]) > 1e-7:
                fail(f"pair {i}: position {s.latitude},{s.longitude} for {fix['lat']},{fix['lon']}")
        if rmc.datestamp != t.date():
            fail(f"pair {i}: date {rmc.datestamp} for {t.date()}")
        if rmc.status != "A" or not lines[2 * i + 1].split("*")[0].endswith(",A"):
            fail(f"pair {i}: status {rmc.status}")
        if int(gga.gps_qual) != 1 or int(gga.num_sats) != fix["sats"]:
            fail(f"pair {i}: quality {gga.gps_qual}, satellites {gga.num_sats}")
        if abs(float(gga.horizontal_dil) - fix["hdop"]) > 1e-9 or abs(float(gga.altitude) - fix["alt"]) > 0.051:
            fail(f"pair {i}: hdop {gga.horizontal_dil}, altitude {gga.altitude}")

        speed, course = float(rmc.spd_over_grnd), float(rmc.true_course)
        if prev is None:
            want_speed, want_course = 0.0, 0.0
        else:
            (t0, ms0), (t1, ms1) = whole_second(prev["t"]), (t, ms)
            dt = (t1 - t0).total_seconds() + (ms1 - ms0) / 1000
            want_speed = haversine_m(prev, fix) / 1852 / dt * 3600 if dt > 0 else 0.0
            if want_speed == 0.0:
                want_course = last_course
            else:
                want_course = bearing_deg(prev, fix)
        if abs(speed - want_speed) > 0.01 * want_speed + 0.11:
            fail(f"pair {i}: speed {speed} kn, recomputed {want_speed:.2f}")
        if want_speed > 0.5 and angle_diff(course, want_course) > 1.6:
            fail(f"pair {i}: course {course}, recomputed {want_course:.1f}")
        if want_speed == 0.0 and abs(course - last_course) > 1e-9:
            fail(f"pair {i}: standing still, course {course} should repeat {last_course}")
        if want_speed != 0.0:
            last_course = course
        prev = fix

    with open(f"{folder}/trip_expected_pos.txt", "rb") as f:
        pos = f.read()
    last = fixes[-1]
    if pos != f"{last['lat']:.6f}, {last['lon']:.6f}\r\n".encode():
        fail(f"position file {pos!r}")

    with open(f"{folder}/trip_expected_log.txt", "rb") as f:
        log = f.read().decode("utf-8").split("\r\n")[:-1]
    if len(log) != len(fixes):
        fail(f"{len(log)} log lines for {len(fixes)} fixes")
    for line, fix in zip(log, fixes):
        local = whole_second(fix["t"])[0].astimezone(JST)
        want = f"{local:%Y/%m/%d %H:%M:%S} {fix['lat']:.6f} {fix['lon']:.6f}"
        if line != want:
            fail(f"log line {line!r}, want {want!r}")

    for f in failures[:20]:
        print("FAIL:", f)
    checked = len(written) * 2 + 1 + len(log)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
