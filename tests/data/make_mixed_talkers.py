#!/usr/bin/env python3
"""Writes mixed_talkers.nmea: a boat's stream as a multiplexer sends it.

The first 30 epochs of receivers/skytraq-dgps.log (a GPS receiver, talker
GP), each followed by an instrument's $IIRMC and $IIGGA of a position
relayed from another place (about 60 km north-east, three seconds behind)
and by AIS lines (!AIVDM of other vessels, one of them in two parts, and
every fifth second the boat's own !AIVDO). Near the start stand two lines
that are no sentence: a wrong checksum and a multiplexer's status text.
Run from this folder: ./make_mixed_talkers.py > mixed_talkers.nmea
"""
import sys


def checksum(body):
    c = 0
    for ch in body[1:]:
        c ^= ord(ch)
    return "%s*%02X" % (body, c)


def epochs(path):
    current = []
    for line in open(path, encoding="ascii"):
        line = line.rstrip("\r\n")
        if not line or line.startswith("#"):
            continue
        if line.startswith("$GPGGA") and current:
            yield current
            current = []
        current.append(line)
    if current:
        yield current


def instrument(hhmmss, n):
    # The relayed position moves slowly east.
    h, m, s = int(hhmmss[0:2]), int(hhmmss[2:4]), int(hhmmss[4:6])
    t = (h * 3600 + m * 60 + s - 3) % 86400
    tt = "%02d%02d%02d.00" % (t // 3600, t // 60 % 60, t % 60)
    lon = "12048.%04d" % (5000 + n * 10)
    return [
        checksum("$IIRMC,%s,A,4430.0000,N,%s,W,5.2,045.0,070416,,,A" % (tt, lon)),
        checksum("$IIGGA,%s,4430.0000,N,%s,W,1,09,0.9,12.0,M,-20.3,M,," % (tt, lon)),
    ]


AIS = [
    checksum("!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0"),
    checksum("!AIVDM,2,1,3,B,55P5TL01VIaAL@7WKO@mBplU@<PDhh000000001S;AJ::4A80?4i@E53,0"),
    checksum("!AIVDM,2,2,3,B,1@0000000000000,2"),
]
OWN = checksum("!AIVDO,1,1,,,B3HOIj000H08MeD6AE0003wUoP06,0")

out = []
for n, lines in enumerate(epochs("receivers/skytraq-dgps.log")):
    if n == 30:
        break
    out += lines
    out += instrument(lines[0].split(",")[1], n)
    out += AIS if n % 2 == 0 else AIS[:1]
    if n % 5 == 0:
        out.append(OWN)
    if n == 1:
        out.append("$IIRMC,213119.00,A,4430.0000,N,12048.5000,W,5.2,045.0,070416,,,A*00")
        out.append("MUX STATUS OK")
sys.stdout.write("".join(line + "\r\n" for line in out))
