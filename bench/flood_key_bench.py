#!/usr/bin/env python3
"""A key's round trip while the screen floods: zendaro against tmux (and an earlier zendaro).

Usage:
  bench/flood_key_bench.py [--zendaro PATH] [--baseline PATH] [--runs N] [--keys N]

The inner program floods rows 2-25 with text as fast as its terminal takes it and, between
writes, reads keys: each key is answered by five copies of itself on row 1, which never scrolls.
We are the outer terminal: a key is timed from its write until its answer comes back, which takes
the host reading the key while it works through the flood, the program's answer, and the host
showing it. Hosts are interleaved run by run; medians and p99 over all keys, and the ratios to
tmux, end the output.
"""
import argparse
import fcntl
import json
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROWS, COLS = 25, 80
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
KEYS = b"abceghijkmnprstuvwxyz"  # none makes five of a kind in the flood's text

FLOODER = r'''
import os, select, tty
tty.setraw(0)
os.write(1, b"\x1b[2;25r\x1b[25;1H")
chunk = (b"flood " * 12 + b"\r\n") * 50
while True:
    ready, _, _ = select.select([0], [], [], 0)
    if ready:
        keys = os.read(0, 64)
        if not keys or b"q" in keys:
            break
        os.write(1, b"\x1b7\x1b[1;1H" + keys[-1:] * 5 + b"\x1b8")
    os.write(1, chunk)
os.write(1, b"\x1b[r")
'''


def pctl(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))]


class Host:
    def __init__(self, name, argv, env, cleanup=None):
        self.name = name
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.cleanup = cleanup
        self.lock = threading.Condition()
        self.tail = b""
        self.wanted = None
        self.seen_at = None
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()

    def drain(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            now = time.perf_counter_ns()
            if not chunk:
                with self.lock:
                    self.lock.notify_all()
                return
            if b"\x1b[6n" in chunk:  # zendaro's start-up asks where the cursor is
                os.write(self.master, b"\x1b[1;1R")
            with self.lock:
                buf = self.tail + chunk
                if self.wanted and self.seen_at is None and self.wanted in buf:
                    self.seen_at = now
                    self.lock.notify_all()
                self.tail = buf[-8:]

    def round_trip(self, key, timeout_s=3.0):
        with self.lock:
            self.wanted = key * 5
            self.seen_at = None
        t0 = time.perf_counter_ns()
        os.write(self.master, key)
        with self.lock:
            if not self.lock.wait_for(lambda: self.seen_at is not None, timeout_s):
                raise TimeoutError(f"{self.name}: no answer to {key!r}")
            return (self.seen_at - t0) / 1000.0

    def end(self):
        try:
            os.write(self.master, b"q")
            self.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.cleanup:
            self.cleanup()
        self.reader.join(2)
        os.close(self.master)


def start(name, kind, program, scratch, flooder):
    env = dict(os.environ, TERM="xterm-256color")
    for var in ("PC_MACHINE", "LINES", "COLUMNS", "TMUX"):
        env.pop(var, None)
    inner = f"exec {sys.executable} {flooder}"
    if kind == "tmux":
        sock = os.path.join(scratch, "tmux.sock")
        return Host(name, ["tmux", "-S", sock, "-f", "/dev/null", "new-session", inner], env,
                    lambda: subprocess.run(["tmux", "-S", sock, "kill-server"], stderr=subprocess.DEVNULL))
    shell = os.path.join(scratch, "shell.sh")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\n{inner}\n")
    os.chmod(shell, 0o755)
    open(os.path.join(scratch, "book.dat"), "a").close()
    env["PC_SHELL"] = shell
    return Host(name, ["sh", "-c", f"cd {scratch} && exec {program} book.dat"], env)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zendaro", default=os.path.join(REPO, "build", "zendaro"))
    ap.add_argument("--baseline", help="another zendaro, run interleaved with the rest")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keys", type=int, default=100)
    args = ap.parse_args()
    hosts = [("tmux", "tmux", None), ("zendaro", "zendaro", os.path.abspath(args.zendaro))]
    if args.baseline:
        hosts.append(("baseline", "zendaro", os.path.abspath(args.baseline)))
    scratch = tempfile.mkdtemp(prefix="flood_key_bench-")
    flooder = os.path.join(scratch, "flood_echo.py")
    with open(flooder, "w") as f:
        f.write(FLOODER)
    times = {name: [] for name, _, _ in hosts}
    rng = random.Random(22)
    try:
        for run in range(1, args.runs + 1):
            for name, kind, program in hosts:
                host = start(name, kind, program, scratch, flooder)
                try:
                    time.sleep(1.0)  # the flood under way
                    got = []
                    for i in range(args.keys):
                        got.append(host.round_trip(KEYS[i % len(KEYS):][:1]))
                        time.sleep(rng.uniform(0.01, 0.03))
                finally:
                    host.end()
                times[name] += got
                print(f"mode={name} run={run} median_us={statistics.median(got):.0f} p99_us={pctl(got, 99):.0f}", flush=True)
        figures = {}
        for name in times:
            figures[f"{name}_median_us"] = statistics.median(times[name])
            figures[f"{name}_p99_us"] = pctl(times[name], 99)
        for name in (n for n in times if n != "tmux"):
            figures[f"{name}_median_vs_tmux"] = figures[f"{name}_median_us"] / figures["tmux_median_us"]
            figures[f"{name}_p99_vs_tmux"] = figures[f"{name}_p99_us"] / figures["tmux_p99_us"]
        for k, v in figures.items():
            print(f"{k}={v:.3f}")
        print("FIGURES " + json.dumps({k: round(v, 3) for k, v in figures.items()}, sort_keys=True))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
