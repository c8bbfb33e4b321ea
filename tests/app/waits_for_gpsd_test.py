#!/usr/bin/env python3
"""The program started with --start and a gpsd named on the command line
before that gpsd runs (a logger started with the session): it waits for gpsd
instead of recording the replay, and records gpsd's receiver once it is
there.

Usage: waits_for_gpsd_test.py PATH_TO_ZANTROPE RECORDING [DELAY_SECONDS]
Exit status 77 means skipped (no gpsfake).
"""
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

EXE, RECORDING = sys.argv[1], sys.argv[2]
DELAY = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def nmea_log(folder):
    logs = glob.glob(os.path.join(folder, "nmea_*.log"))
    if not logs:
        return ""
    with open(logs[0], "rb") as f:
        return f.read().decode("ascii", "replace")


def main():
    if not (os.path.exists("/usr/bin/gpsfake") and os.path.exists("/usr/sbin/gpsd")):
        print("gpsfake or gpsd is not installed")
        return 77
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        exe = os.path.join(folder, "zantrope")
        shutil.copy2(EXE, exe)
        with open(os.path.join(folder, "zantrope.ini"), "wb") as f:
            f.write(b"[LOG]\r\nLOGOUT=1\r\n")
        fake_tmp = os.path.join(folder, "gpsfake")
        os.mkdir(fake_tmp)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["QT_QPA_PLATFORM"] = "offscreen"
        program = subprocess.Popen([exe, "--start", "127.0.0.1:%d" % port], cwd=folder, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fake = None
        try:
            time.sleep(DELAY)
            check(program.poll() is None, "the program runs while gpsd is not there")
            check(nmea_log(folder) == "", "nothing recorded while waiting for gpsd")
            check(not os.path.exists(os.path.join(folder, "~pos.txt")), "no position written while waiting")
            fake = subprocess.Popen(["/usr/bin/gpsfake", "-q", "-c", "0.1", "-P", str(port), RECORDING],
                                    env=dict(os.environ, TMPDIR=fake_tmp), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            started = time.monotonic()
            check(wait_for(lambda: "$PGRME" in nmea_log(folder), 60), "gpsd's receiver reaches the NMEA log")
            print("first receiver sentence %.1f s after gpsd started" % (time.monotonic() - started))
        finally:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(20)
            finally:
                if program.poll() is None:
                    program.kill()
                if fake:
                    os.killpg(fake.pid, signal.SIGTERM)
                    fake.wait(10)
        text = nmea_log(folder)
        # The built-in replay is a trip through Tokyo (35.68 N, 139.77 E).
        check(",13946." not in text and ",3540." not in text, "nothing from the replay in the NMEA log")
        with open(os.path.join(folder, "zantrope.ini"), "rb") as f:
            ini = f.read()
        check("NMEAリプレイ".encode("utf-8") not in ini and "NMEAリプレイ".encode("cp932") not in ini,
              "GPSNAME is not the replay afterwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
