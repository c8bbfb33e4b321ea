#!/usr/bin/env python3
"""Writes the recorded trip used by the end-to-end tests: one fix a second
around Tokyo, crossing local midnight (JST), with straight legs, turns, a stop
and speed changes. Deterministic: running it again gives the same bytes.

Columns: utc time stamp, latitude, longitude, sea-level altitude (m),
satellites used, HDOP.
"""
import math
import sys
from datetime import datetime, timedelta, timezone

START = datetime(2026, 3, 14, 14, 57, 0, tzinfo=timezone.utc)  # 23:57 JST
LAT0, LON0 = 35.681236, 139.767125

# (seconds, heading at start, heading at end, speed m/s at start, at end)
LEGS = [
    (60, 90, 90, 10.0, 10.0),     # east along a straight road
    (30, 90, 0, 10.0, 8.0),       # a slow left turn to the north
    (30, 0, 0, 0.0, 0.0),         # standing at a light
    (60, 0, 225, 6.0, 15.0),      # turning south-west while speeding up
    (60, 300, 300, 5.0, 20.0),    # accelerating west-north-west
    (60, 180, 180, 8.0, 8.0),     # south, steady
]

def main(out):
    lat, lon = LAT0, LON0
    t = START
    rows = []
    n = 0
    for seconds, h0, h1, v0, v1 in LEGS:
        for k in range(seconds):
            f = k / seconds
            heading = math.radians(h0 + (h1 - h0) * f)
            speed = v0 + (v1 - v0) * f
            # metres per degree on a sphere of the mean radius: an estimate of
            # our own, independent of the program's tables
            mlat = 111_195.0
            mlon = 111_195.0 * math.cos(math.radians(lat))
            lat += speed * math.cos(heading) / mlat
            lon += speed * math.sin(heading) / mlon
            t += timedelta(seconds=1)
            stamp = t
            # a few fixes carry milliseconds, one of them the 999 case
            if n % 50 == 7:
                stamp = t + timedelta(milliseconds=250)
            if n == 123:
                stamp = t + timedelta(milliseconds=999)
            alt = 40.0 + 5.0 * math.sin(n / 30.0)
            sats = 6 + (n // 40) % 5
            hdop = 0.8 + 0.1 * ((n // 25) % 6)
            rows.append((stamp, round(lat, 7), round(lon, 7), round(alt, 1), sats, round(hdop, 1)))
            n += 1
    # the receiver repeats one fix with the same time stamp
    rows.insert(200, rows[199])
    with open(out, "w", newline="\n") as f:
        f.write("# utc,lat,lon,alt_m,sats,hdop\n")
        for stamp, la, lo, alt, sats, hdop in rows:
            ms = stamp.microsecond // 1000
            f.write(f"{stamp:%Y-%m-%dT%H:%M:%S}.{ms:03d}Z,{la:.7f},{lo:.7f},{alt:.1f},{sats},{hdop:.1f}\n")

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/data/trip.csv")
