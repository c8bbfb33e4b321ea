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
                check(os.path.exists(os.path.join(folder, "zantrope.ini")), "wayland: settings saved")
        finally:
            comp.terminate()
            try:
                comp.wait(timeout=5)
            except subprocess.TimeoutExpired:
                comp.kill()


for part in sys.argv[2:] or ["signals", "display", "wayland"]:
    {"signals": test_signals, "display": test_display, "wayland": test_wayland}[part]()
