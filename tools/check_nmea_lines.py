#!/usr/bin/python3
"""Checks that every non-blank line of the given NMEA files is a sentence
that a third-party decoder (Debian's python3-nmea2) accepts with its
checksum. Prints the number of sentences; exits 1 on the first failure."""
import sys

import pynmea2


def main(paths):
    count = 0
    for path in paths:
        with open(path, encoding="ascii", newline="") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\r\n")
                if not line.strip():
                    continue
                try:
                    pynmea2.parse(line, check=True)
                except Exception as e:  # noqa: BLE001 - any failure is a bad line
                    print(f"{path}:{number}: {e}: {line}")
                    return 1
                count += 1
    print(count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
