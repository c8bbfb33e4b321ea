#!/usr/bin/env python3
"""One running copy per settings file, tested on the real program.

Usage: single_instance_test.py PATH_TO_ZANTROPE [together|leftovers|logs]...
  together   two copies started at the same instant: exactly one stays, the
             other ends with status 0; a later start brings the running
             window back from minimised and activates it, over the window of
             another copy with settings of its own, which runs beside it
             (needs an X display with a window manager: run-under-openbox.sh)
  leftovers  a killed copy's lock and socket do not block the next start
  logs       two copies with their own settings writing to one output folder
             get a log and a GPX track each, with no fix written twice
Each copy of the program runs from a folder of its own (its settings file is
beside it); the runtime folder for the lock is the test's own.
Exit status 77 means skipped.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
SKIP = 77
ANSWER_TIMEOUT = 30  # a start waits up to 10 s for the running copy itself


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def copy_program(folder, ini=None):
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "zantrope")
    shutil.copy2(EXE, exe)
    if ini is not None:
        with open(os.path.join(folder, "zantrope.ini"), "wb") as f:
            f.write(ini)
    return exe


def environment(runtime, offscreen):
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    if offscreen:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def start(exe, env, *args):
    return subprocess.Popen([exe, *args], cwd=os.path.dirname(exe), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    return proc.returncode


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.stdout.split()


def main_window(pid):
    found = []

    def shown():
        found[:] = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Zantrope")
        return len(found) == 1
    return found[0] if wait_for(shown, 30) else None


def window_state(window):
    text = subprocess.run(["xprop", "-id", window, "WM_STATE"], stdout=subprocess.PIPE, text=True).stdout
    match = re.search(r"window state: (\w+)", text)
    return match.group(1) if match else ""


def active_window():
    ids = xdotool("getactivewindow")
    return ids[0] if ids else None


def ended_in_time(proc):
    try:
        proc.wait(timeout=ANSWER_TIMEOUT)
        return True
    except subprocess.TimeoutExpired:
        return False


def test_together():
    """Two copies at the same instant, rounds of them: one stays, the other
    ends with 0; then a third start brings the minimised window to the front
    over another copy's window."""
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        print("skip: needs an X display (run-under-openbox.sh) and xdotool")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as work:
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = environment(runtime, offscreen=False)
        exe = copy_program(os.path.join(work, "one"))
        for round_ in range(3):
            pair = [start(exe, env), start(exe, env)]
            check(wait_for(lambda: any(p.poll() is not None for p in pair), ANSWER_TIMEOUT),
                  "round %d: one of two copies started at once ends" % round_)
            ended = [p for p in pair if p.poll() is not None]
            running = [p for p in pair if p.poll() is None]
            time.sleep(1.0)  # the other one stays
            check(len(ended) == 1 and running[0].poll() is None, "round %d: exactly one stays" % round_)
            out, err = ended[0].communicate()
            check(ended[0].returncode == 0, "round %d: the other ends with status 0 (%d: %s)"
                  % (round_, ended[0].returncode, err.decode(errors="replace").strip()))
            check(b"its window was brought to the front" in err, "round %d: and says so" % round_)
            window = main_window(running[0].pid)
            check(window is not None, "round %d: the one that stays shows one window" % round_)
            if round_ < 2:
                check(stop(running[0]) == 0, "round %d: it ends normally" % round_)
                continue

            # Another copy with settings of its own runs beside it, and its
            # window is the active one; the first is minimised.
            other = start(copy_program(os.path.join(work, "two")), env)
            other_window = main_window(other.pid)
            check(other_window is not None, "a copy with its own settings folder runs beside it")
            subprocess.run(["xdotool", "windowminimize", window])
            subprocess.run(["xdotool", "windowactivate", other_window])
            check(wait_for(lambda: window_state(window) == "Iconic" and active_window() == other_window, 10),
                  "the first window is minimised, the other copy's is active")

            later = start(exe, env, "--start", "127.0.0.1:1")
            check(ended_in_time(later) and later.returncode == 0, "a later start ends with status 0")
            check(wait_for(lambda: window_state(window) == "Normal", 10), "the running window is restored")
            check(wait_for(lambda: active_window() == window, 10), "and activated")
            stacking = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], stdout=subprocess.PIPE,
                                      text=True).stdout
            ids = [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", stacking)]
            check(ids and ids[-1] == int(window), "and on top of the other copy's window")
            check(other.poll() is None and running[0].poll() is None, "both copies still run")
            check(stop(other) == 0 and stop(running[0]) == 0, "both end normally")


def test_leftovers():
    """A copy killed with SIGKILL leaves its lock file and socket; the next
    start runs, and a start after that reaches it."""
    with tempfile.TemporaryDirectory() as work:
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = environment(runtime, offscreen=True)
        exe = copy_program(os.path.join(work, "one"))
        first = start(exe, env)
        socket_files = lambda: glob.glob(os.path.join(runtime, "zantrope", "*.sock"))
        check(wait_for(lambda: len(socket_files()) == 1, 30), "the running copy listens")
        first.kill()
        first.communicate()
        check(len(socket_files()) == 1 and glob.glob(os.path.join(runtime, "zantrope", "*.lock")),
              "a killed copy leaves its socket and lock file")
        second = start(exe, env)
        time.sleep(2.0)
        check(second.poll() is None, "the next start runs")
        third = start(exe, env)
        check(ended_in_time(third) and third.returncode == 0, "a start after it reaches it and ends with 0")
        check(second.poll() is None, "the second still runs")
        check(stop(second) == 0, "it ends normally")
        check(not socket_files(), "its socket is gone once it ended")


def test_logs():
    """Two copies with settings of their own, one output folder, started at
    once and receiving at once (the replay): a log and a track each, with the
    track named as its log; when both were named in the same second, the
    second is _2."""
    for attempt in range(3):
        with tempfile.TemporaryDirectory() as work:
            runtime = os.path.join(work, "runtime")
            os.mkdir(runtime, 0o700)
            out = os.path.join(work, "out")
            os.mkdir(out)
            env = environment(runtime, offscreen=True)
            ini = b"[LOG]\r\nLOGOUT=1\r\nLOGDIR=" + out.encode() + b"\r\n"
            exes = [copy_program(os.path.join(work, name), ini) for name in ("one", "two")]
            # Started just after a second begins, so that both are likely to
            # name their logs in the same second.
            time.sleep(1.0 - time.time() % 1.0 + 0.05)
            procs = [start(e, env, "--start") for e in exes]
            logs = lambda: sorted(glob.glob(os.path.join(out, "nmea_*.log")))
            tracks = lambda: sorted(glob.glob(os.path.join(out, "nmea_*.gpx")))
            got = wait_for(lambda: len(logs()) >= 2 and len(tracks()) >= 2, 30)
            time.sleep(2.5)  # a few fixes more
            statuses = [stop(p) for p in procs]
            check(statuses == [0, 0], "both copies ran and ended normally (%s)" % statuses)
            check(got and len(logs()) == 2, "two logs: %s" % [os.path.basename(p) for p in logs()])
            names = [os.path.basename(p)[:-4] for p in logs()]
            check([os.path.basename(p)[:-4] for p in tracks()] == names, "each track has its log's name")
            # Each fix once: the sentences that carry its time, and its
            # track point (untimed sentences such as GSV repeat each second).
            for path in logs():
                with open(path, "rb") as f:
                    timed = [l for l in f.read().split(b"\r\n") if l[3:6] in (b"GGA", b"RMC")]
                check(timed and len(timed) == len(set(timed)), "%s: no fix written twice (%d GGA and RMC)"
                      % (os.path.basename(path), len(timed)))
                with open(path[:-4] + ".gpx", "rb") as f:
                    times = re.findall(rb"<trkpt[^>]*>.*?<time>([^<]*)</time>", f.read(), re.S)
                check(len(times) > 1 and len(times) == len(set(times)), "%s: no track point twice (%d)"
                      % (os.path.basename(path)[:-4] + ".gpx", len(times)))
            seconds = {n[:20] for n in names}
            if len(seconds) == 1:
                check(names[1] == names[0] + "_2", "named in the same second: %s and %s" % tuple(names))
                return
            print("note: attempt %d named in different seconds %s; trying again" % (attempt, names))
    print("note: the two copies never named their logs in the same second; distinct logs checked only")


for part in sys.argv[2:] or ["together", "leftovers", "logs"]:
    {"together": test_together, "leftovers": test_leftovers, "logs": test_logs}[part]()
