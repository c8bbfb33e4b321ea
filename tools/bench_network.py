#!/usr/bin/env python3
"""Measures the network sources next to the gpsd source, in one run.

Three copies of the program's windows (bench/app/wake_bench.cpp, under Xvfb
with openbox, NMEA log on) receive the same feed at the same time:

  tcp    a tcp:// source: the harness's TCP server, which this copy connects to;
  udp    a udp:// source: the harness sends each epoch as a datagram to it;
  gpsd   the gpsd source: a gpsd that takes the same TCP server as its own
         tcp:// source (gpsd -n tcp://...), and this copy watches that gpsd.

The feed is the built-in recording (seven sentences an epoch) retimed to the
rate, played by the harness at 1 and at 10 epochs a second. Printed per
source and rate:

  first fix   seconds from starting the copy to its first position file
              (~pos.txt; at 1/s it includes up to a second's wait for the
              next epoch), a median of the rounds;
  CPU/fix     the copy's CPU time (all threads, /proc/PID/task/*/schedstat)
              per fix (GGA lines added to its NMEA log) over a window of
              steady receiving after a warm-up; for gpsd also gpsd's own.

  tools/bench_network.py [--build DIR] [--rounds N] [--span SECONDS]

Needs gpsd, and Xvfb with openbox (without them the windows run on Qt's
offscreen platform). DIR: a build tree with bench/zantrope_wake_bench
(default build/; a Release tree measures what users get).
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_side_by_side import (Display, count_fixes, counter_delta, free_port,  # noqa: E402
                                retimed_recording, stop_group, task_counters)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Feeder:
    """Plays a recording's epochs at a rate to every TCP client of its server
    and as datagrams to a UDP port, from one clock."""

    def __init__(self, recording, rate, udp_port):
        with open(recording, "rb") as f:
            lines = [line for line in f.read().split(b"\r\n") if line]
        self.epochs = []
        for line in lines:
            if line.startswith((b"$GPGGA", b"$GNGGA")) or not self.epochs:
                self.epochs.append(b"")
            self.epochs[-1] += line + b"\r\n"
        self.rate = rate
        self.udp_port = udp_port
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.clients = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        threading.Thread(target=self.accept, daemon=True).start()
        threading.Thread(target=self.play, daemon=True).start()

    def accept(self):
        self.server.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.server.accept()
            except OSError:
                continue
            with self.lock:
                self.clients.append(conn)

    def play(self):
        start = time.monotonic()
        k = 0
        while not self.stop.is_set() and k < len(self.epochs):
            due = start + k / self.rate
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            epoch = self.epochs[k]
            with self.lock:
                for conn in list(self.clients):
                    try:
                        conn.sendall(epoch)
                    except OSError:
                        self.clients.remove(conn)
            try:
                self.udp.sendto(epoch, ("127.0.0.1", self.udp_port))
            except OSError:
                break  # closed
            k += 1

    def close(self):
        self.stop.set()
        with self.lock:
            for conn in self.clients:
                conn.close()
        self.server.close()
        self.udp.close()


def udp_free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def one_round(rate, recording, build, scratch, display, warm, span):
    """{source: (first fix s, CPU s per fix, gpsd's CPU s per fix or None)}."""
    udp_port = udp_free_port()
    feeder = Feeder(recording, rate, udp_port)
    gpsd_port = free_port()
    folders = {name: tempfile.mkdtemp(prefix="net-%s-" % name, dir=scratch) for name in ("tcp", "udp", "gpsd")}
    procs = {}
    gpsd = None
    try:
        gpsd = subprocess.Popen(["gpsd", "-N", "-n", "-b", "-S", str(gpsd_port), "-F",
                                 os.path.join(scratch, "gpsd-%d.sock" % gpsd_port),
                                 "tcp://127.0.0.1:%d" % feeder.port],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        bench = os.path.join(build, "bench", "zantrope_wake_bench")
        sources = {"tcp": "tcp://127.0.0.1:%d" % feeder.port, "udp": "udp://127.0.0.1:%d" % udp_port,
                   "gpsd": "127.0.0.1:%d" % gpsd_port}
        started = {}
        for name, source in sources.items():
            argv = [bench, folders[name], source, "--start", "--log-lines", "600"]
            if name == "gpsd":
                argv.append("--wait-for-gpsd")
            started[name] = time.monotonic()
            procs[name] = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           env=display.env, start_new_session=True)
        first = {}
        deadline = time.monotonic() + warm + 20
        while len(first) < len(procs) and time.monotonic() < deadline:
            for name in procs:
                if name not in first and os.path.exists(os.path.join(folders[name], "~pos.txt")):
                    first[name] = time.monotonic() - started[name]
            time.sleep(0.005)
        time.sleep(max(0.0, warm - min(first.values(), default=0)))
        f0 = {n: count_fixes(folders[n]) for n in procs}
        c0 = {n: task_counters(p.pid) for n, p in procs.items()}
        g0 = task_counters(gpsd.pid)
        time.sleep(span)
        c1 = {n: task_counters(p.pid) for n, p in procs.items()}
        g1 = task_counters(gpsd.pid)
        f1 = {n: count_fixes(folders[n]) for n in procs}
        out = {}
        for name, proc in procs.items():
            if proc.poll() is not None:
                raise RuntimeError("%s ended while measured" % name)
            fixes = f1[name] - f0[name]
            cpu = counter_delta(proc.pid, c0[name], c1[name])[2]
            gpsd_cpu = counter_delta(gpsd.pid, g0, g1)[2] if name == "gpsd" else None
            out[name] = (first.get(name), cpu / fixes if fixes else None,
                         gpsd_cpu / fixes if fixes and gpsd_cpu is not None else None, fixes)
        return out
    finally:
        for proc in procs.values():
            stop_group(proc)
        if gpsd:
            stop_group(gpsd)
        feeder.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--span", type=float, default=10.0, help="seconds measured per round")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="bench-network-")
    display = Display(scratch)
    results = {}
    try:
        for rate in (1, 10):
            warm = 3.0
            path = os.path.join(scratch, "recording-%d.nmea" % rate)
            retimed_recording(path, rate, int(rate * (warm + args.span + 30)))
            for rnd in range(args.rounds):
                print("rate %d/s, round %d ..." % (rate, rnd + 1), end="\r", flush=True)
                for name, got in one_round(rate, path, args.build, scratch, display, warm, args.span).items():
                    results.setdefault((rate, name), []).append(got)
    finally:
        display.close()
    print("%-6s %-5s %12s %14s %16s %8s" % ("rate", "source", "first fix s", "CPU ms/fix", "gpsd CPU ms/fix", "fixes"))

    def med(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else float("nan")

    for rate in (1, 10):
        for name in ("tcp", "udp", "gpsd"):
            rows = results.get((rate, name), [])
            print("%-6s %-5s %12.3f %14.3f %16.3f %8d" % (
                "%d/s" % rate, name, med(r[0] for r in rows), 1000 * med(r[1] for r in rows),
                1000 * med(r[2] for r in rows), int(med(r[3] for r in rows) or 0)))


if __name__ == "__main__":
    main()
