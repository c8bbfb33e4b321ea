#!/usr/bin/env python3
"""zantrope --list, the real program without a display: on a machine the
test makes (ZANTROPE_TEST_SERIAL_ROOT: dev/ with ports on pseudo-terminals,
sys/ and proc/ saying which UARTs are real and which the console or a getty
holds), it prints one line per sensor, name TAB state TAB hint, in the
window's order, opens none of the ports, and exits 0 within its 3 s.

Usage: list_sensors_test.py PATH_TO_ZANTROPE
"""
import ctypes
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
IN_OPEN = 0x20
IN_NONBLOCK = 0o4000


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def tty_nr(device):
    major, minor = os.major(device), os.minor(device)
    return (minor & 0xFF) | (major << 8) | ((minor & ~0xFF) << 12)


class OpenWatch:
    """Counts opens of files, as inotify sees them."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")

    def add(self, path):
        if self.libc.inotify_add_watch(self.fd, path.encode(), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)

    def opens(self):
        count = 0
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return count
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                if mask & IN_OPEN:
                    count += 1
                at += 16 + length


def main():
    ptys = []  # kept open for the run: (master, slave, slave's path)

    def pty():
        master, slave = os.openpty()
        ptys.append((master, slave))
        return os.ttyname(slave)

    with tempfile.TemporaryDirectory() as root:
        dev = os.path.join(root, "dev")
        os.makedirs(os.path.join(dev, "serial", "by-id"))
        os.makedirs(os.path.join(root, "sys", "devices", "uart"))
        os.makedirs(os.path.join(root, "sys", "devices", "serial8250"))
        ports = {}
        for name in ["ttyUSB0", "rfcomm0", "ttyAMA0", "ttyTHS1", "ttyS0", "ttyS1"]:
            ports[name] = pty()
            os.symlink(ports[name], os.path.join(dev, name))
        os.symlink("../../ttyUSB0", os.path.join(dev, "serial", "by-id", "usb-u-blox_GNSS-if00"))
        os.symlink("ttyAMA0", os.path.join(dev, "serial0"))
        # ttyS0: a real UART, the kernel's console; ttyS1: a legacy entry
        # without hardware.
        for name, kind, device in [("ttyS0", 4, "uart"), ("ttyS1", 0, "serial8250")]:
            folder = os.path.join(root, "sys", "class", "tty", name)
            write(os.path.join(folder, "type"), "%d\n" % kind)
            os.symlink(os.path.join(root, "sys", "devices", device), os.path.join(folder, "device"))
        write(os.path.join(root, "proc", "cmdline"), "root=/dev/vda1 console=ttyS0,115200n8 quiet\n")
        # A getty on the Jetson's UART.
        getty = os.path.join(root, "proc", "812")
        write(os.path.join(getty, "comm"), "agetty\n")
        write(os.path.join(getty, "stat"),
              "812 (agetty) S 1 812 812 %d -1 4194560 0 0\n" % tty_nr(os.stat(ports["ttyTHS1"]).st_rdev))
        write(os.path.join(getty, "cmdline"), "/sbin/agetty\0-\0vt220\0")

        watch = OpenWatch()
        for path in ports.values():
            watch.add(path)

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["ZANTROPE_TEST_SERIAL_ROOT"] = root
        gpsd = "127.0.0.1:%d" % free_port()  # nobody there
        started = time.monotonic()
        run = subprocess.run([EXE, "--list", gpsd], env=env, capture_output=True, timeout=30)
        took = time.monotonic() - started
        out = run.stdout.decode("utf-8")
        print(out, end="")
        sys.stderr.write(run.stderr.decode("utf-8", "replace"))
        check(run.returncode == 0, "exit status 0 (got %d)" % run.returncode)
        check(took < 4.5, "done within 3 s and a margin (took %.2f s)" % took)

        serial = "シリアル: " + dev + "/"
        expected = [
            "gpsd: 自動（%s）\tSENSOR_STATE_NOT_AVAILABLE\t" % gpsd,
            serial + "serial/by-id/usb-u-blox_GNSS-if00\tSENSOR_STATE_NO_DATA\t",
            serial + "rfcomm0\tSENSOR_STATE_NO_DATA\t",
            serial + "serial0\tSENSOR_STATE_NO_DATA\t",
            serial + "ttyTHS1\tSENSOR_STATE_ACCESS_DENIED\t"
            "getty のログインプロンプトが使用中: sudo systemctl disable --now serial-getty@ttyTHS1.service",
            serial + "ttyS0\tSENSOR_STATE_ACCESS_DENIED\t"
            "カーネルのコンソールが使用中: カーネルのコマンドラインから console=ttyS0,115200n8 を外してください",
        ]
        lines = out.split("\n")
        check(out.endswith("\n") and all(line.count("\t") == 2 for line in lines[:-1]),
              "every line is name TAB state TAB hint")
        check(lines[:len(expected)] == expected, "the sensors in the window's order, with their states and hints")
        rest = lines[len(expected):-1]
        check(len(rest) == 1 and rest[0].startswith("NMEAリプレイ\tSENSOR_STATE_"), "the replay last")
        check(watch.opens() == 0, "no port was opened")

        # A network source named instead of the gpsd is listed before the
        # ports; listing binds nothing (the test holds the port meanwhile).
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as held:
            held.bind(("127.0.0.1", 0))
            source = "udp://127.0.0.1:%d" % held.getsockname()[1]
            run = subprocess.run([EXE, "--list", source], env=env, capture_output=True, timeout=30)
        out = run.stdout.decode("utf-8")
        print(out, end="")
        check(run.returncode == 0, "a network source: exit status 0 (got %d)" % run.returncode)
        check(out.split("\n")[0] == "ネットワーク: %s\tSENSOR_STATE_NO_DATA\t" % source,
              "the network source listed first, waiting for data, without a hint")
        for master, slave in ptys:
            os.close(master)
            os.close(slave)
    return 0


if __name__ == "__main__":
    sys.exit(main())
