#!/usr/bin/env python3
"""Writes the built-in replay recording, src/res/replay.nmea: the recorded
trip of tests/data/trip.csv (around Tokyo, one fix a second) as a GPS
receiver would print it, $GPGGA, $GPRMC, $GPGSA and $GPGSV + $GLGSV every
second, with speed and course from successive positions and a sky of GPS and
GLONASS satellites that slowly moves. Deterministic: running it again gives
the same bytes.

Usage: make_replay.py [trip.csv] [out.nmea]
"""
import math
import sys
from datetime import datetime
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GEOID_SEPARATION = 36.7   # metres, around Tokyo
MAGNETIC_VARIATION = 7.6  # degrees west

# (PRN, elevation, azimuth at the start, azimuth drift per minute, SNR)
GPS_SKY = [
    (2, 62, 40, 0.5, 44), (5, 48, 120, 0.4, 42), (7, 33, 200, 0.3, 39),
    (9, 71, 300, 0.6, 46), (13, 25, 80, 0.2, 36), (15, 18, 160, 0.2, 33),
    (20, 41, 250, 0.4, 41), (24, 55, 10, 0.5, 43), (28, 12, 330, 0.1, 30),
    (30, 8, 100, 0.1, 0),
]
GLONASS_SKY = [(65, 52, 70, 0.5, 40), (71, 35, 140, 0.3, 37), (72, 20, 220, 0.2, 34), (81, 44, 290, 0.4, 39)]


def checksum(body):
    c = 0
    for ch in body:
        c ^= ord(ch)
    return f"${body}*{c:02X}"


def angle(value, width):
    v = abs(value)
    degrees = int(v)
    minutes = (v - degrees) * 60.0
    return f"{degrees:0{width}d}{minutes:08.5f}"


def distance_bearing(lat1, lon1, lat2, lon2):
    r = 6371008.8
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    d = 2 * r * math.asin(math.sqrt(a))
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return d, (math.degrees(math.atan2(y, x)) + 360.0) % 360.0


def gsv(talker, sky, minute):
    sats = []
    for prn, elev, azim, drift, snr in sky:
        az = int(round(azim + drift * minute)) % 360
        sats.append((prn, elev, az, snr))
    total = (len(sats) + 3) // 4
    lines = []
    for i in range(total):
        fields = [talker + "GSV", str(total), str(i + 1), f"{len(sats):02d}"]
        for prn, elev, az, snr in sats[i * 4:(i + 1) * 4]:
            fields += [f"{prn:02d}", f"{elev:02d}", f"{az:03d}", f"{snr:02d}" if snr else ""]
        lines.append(checksum(",".join(fields)))
    return lines


def main(csv_path, out_path):
    rows = []
    for line in Path(csv_path).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        stamp, lat, lon, alt, sats, hdop = line.split(",")
        t = datetime.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")
        if rows and rows[-1][0] == t:
            continue  # the receiver's repeated fix is not part of the replay
        rows.append((t, float(lat), float(lon), float(alt), int(sats), float(hdop)))

    out = []
    course = 0.0
    for i, (t, lat, lon, alt, sats, hdop) in enumerate(rows):
        if i + 1 < len(rows):
            d, b = distance_bearing(lat, lon, rows[i + 1][1], rows[i + 1][2])
        else:
            d, b = distance_bearing(rows[i - 1][1], rows[i - 1][2], lat, lon)
        speed = d / 1.0 * 3600.0 / 1852.0
        if speed >= 0.1:
            course = b
        else:
            speed = 0.0
        hms = f"{t:%H%M%S}.00"
        ns, ew = ("N" if lat >= 0 else "S"), ("E" if lon >= 0 else "W")
        out.append(checksum(
            f"GPGGA,{hms},{angle(lat, 2)},{ns},{angle(lon, 3)},{ew},1,{sats:02d},{hdop:.1f},"
            f"{alt:.1f},M,{GEOID_SEPARATION:.1f},M,,"))
        out.append(checksum(
            f"GPRMC,{hms},A,{angle(lat, 2)},{ns},{angle(lon, 3)},{ew},{speed:.3f},{course:.2f},"
            f"{t:%d%m%y},{MAGNETIC_VARIATION:.1f},W,A"))
        used = [s[0] for s in sorted(GPS_SKY, key=lambda s: -s[1])][:sats]
        used = sorted(used) + [""] * (12 - len(used))
        pdop = round(hdop * 1.6, 1)
        vdop = round(math.sqrt(max(pdop * pdop - hdop * hdop, 0.0)), 1)
        out.append(checksum("GPGSA,A,3," + ",".join(f"{p:02d}" if p else "" for p in used) +
                            f",{pdop:.1f},{hdop:.1f},{vdop:.1f}"))
        minute = i / 60.0
        out += gsv("GP", GPS_SKY, minute)
        out += gsv("GL", GLONASS_SKY, minute)
    Path(out_path).write_bytes(("\r\n".join(out) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    csv_path = sys.argv[1] if len(sys.argv) > 1 else ROOT / "tests/data/trip.csv"
    out_path = sys.argv[2] if len(sys.argv) > 2 else ROOT / "src/res/replay.nmea"
    main(csv_path, out_path)
