#!/usr/bin/env python3
"""The window's event-loop latency while receiving, with the flushes to the
disk as fast as the disk makes them and with every flush held up by 500 ms
(bench/files/slow_sync.c loaded with LD_PRELOAD, as an SD card or a USB stick
can make them).

The program's windows (bench/app/wake_bench.cpp, under Xvfb with openbox)
receive the built-in recording from the replay sensor at 1 and 10 fixes a
second with the NMEA log on, and a 1 ms timer on the window's thread measures
the gaps between its ticks for SECONDS; with the detail window on its sky
view too. A flush made on the window's thread would show as a gap of 500 ms.

  tools/window_latency.py [--build DIR] [--seconds N] [--rounds N]

DIR: a build with zantrope_wake_bench and zantrope_slow_sync built (default
build-release). Prints one line a run and a table of medians.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_side_by_side as side  # noqa: E402

ROOT = side.ROOT


def run_once(build, display, scratch, rate, slow, detail, seconds):
    folder = tempfile.mkdtemp(prefix="latency-", dir=scratch)
    try:
        side.retimed_recording(os.path.join(folder, "replay.nmea"), rate, rate * (seconds + 30))
        argv = [os.path.join(build, "bench", "zantrope_wake_bench"), folder, "127.0.0.1:%d" % side.free_port(),
                "--start", "--latency", str(seconds)]
        if detail is not None:
            argv += ["--detail", str(detail)]
        env = dict(display.env)
        if slow:
            env["LD_PRELOAD"] = os.path.join(build, "bench", "libzantrope_slow_sync.so")
            env["ZANTROPE_SLOW_SYNC_MS"] = "500"
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=seconds + 60)
        m = re.search(r"latency ticks (\d+) p50_ms ([\d.]+) p99_ms ([\d.]+) worst_ms ([\d.]+) fixes (\d+)", done.stdout)
        if not m:
            raise RuntimeError("no figures: %s %s" % (done.stdout.strip(), done.stderr.strip()[-300:]))
        held = re.search(r"slow_sync: (.*)", done.stderr)
        return [float(m.group(i)) for i in range(1, 6)], held.group(1) if held else ""
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args()
    for target in ("zantrope_wake_bench", "libzantrope_slow_sync.so"):
        if not os.path.isfile(os.path.join(args.build, "bench", target)):
            sys.exit("window_latency: %s/bench/%s is not built" % (args.build, target))

    scratch = tempfile.mkdtemp(prefix="zantrope-latency-")
    display = side.Display(scratch)
    configs = [(rate, slow, detail) for rate in (1, 10) for detail in (None, 2) for slow in (False, True)]
    results = {}
    try:
        for rnd in range(args.rounds):
            for rate, slow, detail in configs:
                label = "%2d/s %-14s %s" % (rate, "flush +500 ms" if slow else "flush", "sky view" if detail else "")
                try:
                    figures, held = run_once(args.build, display, scratch, rate, slow, detail, args.seconds)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print("round %d  %s  failed: %s" % (rnd + 1, label, e), flush=True)
                    continue
                results.setdefault((rate, slow, detail), []).append(figures)
                ticks, p50, p99, worst, fixes = figures
                print("round %d  %s  ticks %d  p50 %.2f ms  p99 %.2f ms  worst %.1f ms  fixes %d  %s" %
                      (rnd + 1, label, ticks, p50, p99, worst, fixes, held), flush=True)
    finally:
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("Event-loop gaps of a 1 ms timer on the window's thread, medians of %d rounds of %d s:" %
          (args.rounds, args.seconds))
    print("| rate | view | flush | p50 ms | p99 ms | worst ms |")
    print("|---|---|---|---|---|---|")
    for rate, slow, detail in configs:
        rows = results.get((rate, slow, detail), [])
        if not rows:
            continue
        med = [statistics.median(r[i] for r in rows) for i in range(5)]
        print("| %d/s | %s | %s | %.2f | %.2f | %.1f |" % (rate, "sky" if detail else "main", "+500 ms" if slow else
                                                           "as the disk", med[1], med[2], med[3]))


if __name__ == "__main__":
    main()
