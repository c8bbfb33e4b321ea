#!/usr/bin/env python3
"""The program as a whole process: how it ends on signals, how long it takes
to exit, what it says without a usable display, and that its window appears
on a Wayland compositor (weston's headless backend) without X.

Usage: program_ends_test.py PATH_TO_ZANTROPE [signals|display|wayland]...
Each run copies the executable into a folder of its own, so its settings
file and position file land there. Exit status 77 means skipped.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
SKIP = 77


def start(folder, env, **kw):
    exe = os.path.join(folder, "zantrope")
    shutil.copy2(EXE, exe)
    return subprocess.Popen([exe], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def base_env():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return pred()


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def test_signals():
    """Each signal ends the program as the close box does: settings saved
    with everything else in the file kept, exit status 0, quickly."""
    for name in ("SIGTERM", "SIGINT", "SIGHUP"):
        with tempfile.TemporaryDirectory() as folder:
            ini = os.path.join(folder, "zantrope.ini")
            with open(ini, "wb") as f:
                f.write(b"; mine\r\n[MINE]\r\nKEEP=1\r\n[LOG]\r\nLOGOUT=1\r\nCALC_SPEED=0\r\n")
            # A stale temporary file of the position file, left by a kill.
            stale = os.path.join(folder, "~pos.txt.Ab12Cd")
            stale_js = os.path.join(folder, "~pos.js.Zz99aa")
            old = time.time() - 60
            for path in (stale, stale_js):
                open(path, "w").close()
                os.utime(path, (old, old))
            env = base_env()
            env["QT_QPA_PLATFORM"] = "offscreen"
            proc = start(folder, env)
            # Running once the stale file is gone (it is removed at start).
            check(wait_for(lambda: not os.path.exists(stale) and not os.path.exists(stale_js), 10),
                  name + ": stale ~pos.txt and ~pos.js temporary files removed")
            time.sleep(0.5)
            sent = time.monotonic()
            proc.send_signal(getattr(signal, name))
            try:
                out, err = proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                check(False, name + ": program ended")
            took = time.monotonic() - sent
            print("%s: exited %.3f s after the signal" % (name, took))
            check(proc.returncode == 0, "%s: exit status 0 (got %d; %s)" % (name, proc.returncode, err.decode(errors="replace")))
            with open(ini, "rb") as f:
                text = f.read()
            check(text.startswith(b"; mine\r\n[MINE]\r\nKEEP=1\r\n[LOG]\r\nLOGOUT=1\r\nCALC_SPEED=0\r\n"),
                  name + ": the file's own lines kept")
            for key in (b"[GENERAL]\r\nXPOS=", b"YPOS=", b"[DETAIL]\r\nXPOS=0\r\n", b"LOGDIR="):
                check(key in text, name + ": settings saved (" + repr(key) + ")")


def test_display():
    """Without a display, or with one that cannot be opened, one clear line
    and exit status 1 (no abort)."""
    with tempfile.TemporaryDirectory() as folder:
        proc = start(folder, base_env())
        out, err = proc.communicate(timeout=20)
        check(proc.returncode == 1, "no display: exit status 1 (got %d)" % proc.returncode)
        check(b"no display found" in err, "no display: says so")
    with tempfile.TemporaryDirectory() as folder:
        env = base_env()
        env["DISPLAY"] = ":987"
        proc = start(folder, env)
        out, err = proc.communicate(timeout=20)
        check(proc.returncode == 1, "unusable display: exit status 1 (got %d)" % proc.returncode)
        check(b"cannot open the display (DISPLAY=:987)" in err, "unusable display: says which")
        check(not os.path.exists(os.path.join(folder, "zantrope.ini")), "unusable display: nothing written")


def test_wayland():
    """On a Wayland compositor without X the window appears (the toolkit's
    Wayland platform is used) and the program ends normally."""
    weston = shutil.which("weston")
    if not weston:
        print("skip: weston is not installed")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        socket = "zantrope-test-%d" % os.getpid()
        env = base_env()
        env["XDG_RUNTIME_DIR"] = runtime
        comp = subprocess.Popen([weston, "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
                                 "--width=1024", "--height=768"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            if not wait_for(lambda: os.path.exists(os.path.join(runtime, socket)), 10):
                comp.kill()
                print("skip: weston did not start:", comp.communicate()[1].decode(errors="replace")[-500:])
                sys.exit(SKIP)
            env["WAYLAND_DISPLAY"] = socket
            env["WAYLAND_DEBUG"] = "client"
            with tempfile.TemporaryDirectory() as folder:
                # Places saved by a session under X11: Wayland tells none,
                # so they are kept as they are.
                x11_places = (b"[GENERAL]\r\nXPOS=427\r\nYPOS=175\r\n"
                              b"[DETAIL]\r\nXPOS=700\r\nYPOS=150\r\nWIDTH=480\r\nHEIGHT=420\r\n")
                with open(os.path.join(folder, "zantrope.ini"), "wb") as f:
                    f.write(x11_places)
                log_path = os.path.join(folder, "wayland.log")
                log = open(log_path, "wb")
                exe = os.path.join(folder, "zantrope")
                shutil.copy2(EXE, exe)
                proc = subprocess.Popen([exe], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=log)

                def shown():
                    with open(log_path, "rb") as f:
                        text = f.read()
                    # The top-level window got its title and a buffer was
                    # attached to a surface and committed after the
                    # compositor configured it.
                    return (b"xdg_toplevel" in text and b"set_title(\"Zantrope" in text and
                            b"ack_configure" in text and b".attach(wl_buffer" in text)

                ok = wait_for(shown, 20)
                alive = proc.poll() is None
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                log.close()
                with open(log_path, "rb") as f:
                    tail = f.read()[-2000:].decode(errors="replace")
                check(alive, "wayland: running (not aborted)")
                if not ok:
                    print(tail)
                check(ok, "wayland: window shown on the compositor")
                check(proc.returncode == 0, "wayland: ended normally (got %d)" % proc.returncode)
                with open(os.path.join(folder, "zantrope.ini"), "rb") as f:
                    saved = f.read()
                check(b"GPSNAME=" in saved and b"[LOG]" in saved, "wayland: settings saved")
                for place in (b"[GENERAL]\r\nXPOS=427\r\nYPOS=175\r\n", b"[DETAIL]\r\nXPOS=700\r\nYPOS=150\r\n"):
                    check(place in saved, "wayland: the X11 place kept (%r in %r)" % (place, saved))
        finally:
            comp.terminate()
            try:
                comp.wait(timeout=5)
            except subprocess.TimeoutExpired:
                comp.kill()


MINE = b"; mine\r\n[MINE]\r\nKEEP=1\r\n[GENERAL]\r\nXPOS=427\r\nYPOS=175\r\n[LOG]\r\nLOGOUT=1\r\nCALC_SPEED=0\r\n"


def prepare_folder(folder):
    """The settings file of a user, and a temporary file of the settings
    file that a killed save left behind a while ago."""
    ini = os.path.join(folder, "zantrope.ini")
    with open(ini, "wb") as f:
        f.write(MINE)
    stale = os.path.join(folder, "zantrope.ini.Q7wErt")
    with open(stale, "wb") as f:
        f.write(b"[GENERAL]\r\nXPOS=")
    old = time.time() - 60
    os.utime(stale, (old, old))
    exe = os.path.join(folder, "zantrope")
    shutil.copy2(EXE, exe)
    return ini, stale, exe


def settings_state(folder):
    """How the settings file was left: 'saved' (whole, the user's lines kept
    and the program's keys written), 'old' (exactly as before) or what is
    wrong with it; and any temporary files beside it."""
    ini = os.path.join(folder, "zantrope.ini")
    temps = sorted(n for n in os.listdir(folder) if n.startswith("zantrope.ini."))
    with open(ini, "rb") as f:
        text = f.read()
    if text == MINE:
        state = "old"
    elif (text.startswith(b"; mine\r\n[MINE]\r\nKEEP=1\r\n[GENERAL]\r\n") and b"\r\nGPSNAME=" in text and
          b"[DETAIL]\r\nXPOS=" in text and b"HEIGHT=" in text and b"LOGDIR=" in text and
          text.endswith(b"\r\n")):
        state = "saved"
    else:
        state = "broken: " + repr(text)
    return state, temps


def run_ending(name, begin, end, expect_status, expect_state="saved"):
    """Starts the program (offscreen, receiving from the replay sensor), ends
    it with end(proc) once it runs, and checks the settings file."""
    with tempfile.TemporaryDirectory() as folder:
        ini, stale, exe = prepare_folder(folder)
        env = base_env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        proc = begin(exe, folder, env)
        ready = wait_for(lambda: not os.path.exists(stale), 15)
        check(ready, name + ": running, the stale zantrope.ini.XXXXXX removed")
        time.sleep(0.7)
        end(proc)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            check(False, name + ": program ended")
        state, temps = settings_state(folder)
        print("ENDING | %-46s | status %4d | settings %s | temporaries %s" %
              (name, proc.returncode, state, temps or "none"))
        check(proc.returncode in expect_status, "%s: exit status %d in %s" % (name, proc.returncode, expect_status))
        check(state == expect_state, "%s: settings %s (%s)" % (name, expect_state, state))
        check(not temps, name + ": no temporary file left")


def plain_start(exe, folder, env, extra_env=None):
    if extra_env:
        env = dict(env, **extra_env)
    return subprocess.Popen([exe, "--start"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def test_endings():
    """Settings whole after every way of being ended: timeout(1)'s
    signal to the process and then to its group, a group signal, two signals
    1 ms apart, and signals while the settings are being written."""
    timeout = shutil.which("timeout")
    for run in range(3):
        # timeout signals the program, then its own process group (which the
        # program is in).
        run_ending("timeout -s TERM 3 zantrope --start (#%d)" % (run + 1),
                   lambda exe, folder, env: subprocess.Popen(
                       [timeout, "-s", "TERM", "3", exe, "--start"], cwd=folder, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True),
                   lambda proc: None, (124,))
    for run in range(2):
        run_ending("kill -TERM -PGID (#%d)" % (run + 1), plain_start,
                   lambda proc: os.killpg(proc.pid, signal.SIGTERM), (0,))
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        def twice(proc, sig=sig):
            proc.send_signal(sig)
            time.sleep(0.001)
            proc.send_signal(sig)
        run_ending("two %s 1 ms apart" % sig.name, plain_start, twice, (0,))

    preload = os.environ.get("ZANTROPE_SLOW_SAVE_PRELOAD")
    if not preload:
        print("skip: signals during the save need ZANTROPE_SLOW_SAVE_PRELOAD")
        return
    with tempfile.TemporaryDirectory() as marks:
        mark = os.path.join(marks, "saving")

        def slow(exe, folder, env):
            if os.path.exists(mark):
                os.unlink(mark)
            return plain_start(exe, folder, env, {"LD_PRELOAD": preload, "ZANTROPE_TEST_SAVE_MARK": mark,
                                                  "ZANTROPE_TEST_SAVE_DELAY_MS": "2500"})

        def during_save(delay):
            def end(proc):
                first = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                check(wait_for(lambda: os.path.exists(mark), 10), "the save has begun")
                # The second signal at `delay` after the first, while the
                # settings are still being written.
                time.sleep(max(0.0, delay - (time.monotonic() - first)))
                proc.send_signal(signal.SIGTERM)
            return end

        # Within the moment: the same orderly close, which ends normally.
        run_ending("SIGTERM, again 0.2 s later during the save", slow, during_save(0.2), (0,))
        # Well after: ends at once, but only when the settings are written.
        run_ending("SIGTERM, again 1.5 s later during the save", slow, during_save(1.5), (-signal.SIGTERM,))
    # A later signal outside the save still ends a close that hangs: shown by
    # the status above (killed by the signal, not exit 0).


for part in sys.argv[2:] or ["signals", "display", "wayland", "endings"]:
    {"signals": test_signals, "display": test_display, "wayland": test_wayland, "endings": test_endings}[part]()
