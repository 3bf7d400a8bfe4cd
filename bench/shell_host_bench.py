#!/usr/bin/env python3
"""The shell host's costs: zendaro hosting a shell against a bare pty and tmux.

Usage:
  bench/shell_host_bench.py [--kind plain|sgr|ls|utf8|wrap] [--zendaro PATH] [--baseline PATH] [--ptybench PATH] [--runs N] [--size-mb MB]
                            [--popups N] [--cpu-seconds S] [--skip-ptybench] [--only-ptybench]

1. ptybench (throughput of a cat, a key's round trip, peak RSS), bare, tmux and zendaro
   interleaved run by run. zendaro runs the inner command as its shell: PC_SHELL is a small
   script that runs `sh -c "$ZCMD"`, with a database file in a scratch directory.
2. The hot key at a prompt: ESC 01h written to a pty running zendaro over /bin/sh, timed until
   the window's top border (and its bottom-right corner: the whole window) comes back; then
   Exit, and again. Median and p99 over --popups runs.
3. zendaro's CPU from /proc/PID/stat and its wake-ups (context switches from /proc/PID/status)
   over --cpu-seconds, with the shell idle at its prompt and with the window open. With
   --baseline, the hot key and these again for the baseline, as ratios.
The figures that matter are ratios (the machine is shared and noisy); they end the output.
"""
import argparse
import fcntl
import json
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80
CLK_TCK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TOP_BORDER = "\u2552\u2550".encode()  # the window's top-left corner and the line after it
LAST_CORNER = "\u255b".encode()  # its bottom-right corner, the last cell drawn
HOT_KEY = b"\x1b\x01"  # Ctrl+Alt+A as most terminals send it


def pctl(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def wakeups(pid):
    """The times the process has been woken: every sleep it went into and came back from."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])


def write_shell_script(scratch):
    path = os.path.join(scratch, "shell.sh")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec sh -c "$ZCMD"\n')
    os.chmod(path, 0o755)
    open(os.path.join(scratch, "book.dat"), "w").close()
    return path


KINDS = ("plain", "sgr", "ls", "utf8", "wrap")


def write_kind(kind, scratch, size_mb):
    """A file of about size_mb MB of one kind of output: SGR-heavy lines (16, 256 and true
    colours), `ls -laR --color=always` of /usr, UTF-8 text mostly outside code page 437, or long
    lines that wrap."""
    import random
    rng = random.Random(22)
    path = os.path.join(scratch, f"{kind}.txt")
    target = int(size_mb * 1e6)
    words = ["alpha", "beta", "gamma", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
    foreign = "漢字かなカナ한국어Ελληνικάкириллица✓✗★☆→←⇒∀∃😀🎉ąęłńśźżőűčřšž"
    with open(path, "wb") as f:
        written = 0
        if kind == "ls":
            listing = subprocess.run(["ls", "-laR", "--color=always", "/usr"], capture_output=True).stdout
            while written < target:
                f.write(listing[: target - written])
                written += min(len(listing), target - written)
            return path
        while written < target:
            if kind == "sgr":
                parts = []
                for _ in range(12):
                    style = rng.randrange(4)
                    if style == 0:
                        sgr = f"\x1b[{rng.choice([0, 1, 4])};{30 + rng.randrange(8)};{40 + rng.randrange(8)}m"
                    elif style == 1:
                        sgr = f"\x1b[38;5;{rng.randrange(256)}m"
                    elif style == 2:
                        sgr = f"\x1b[38;2;{rng.randrange(256)};{rng.randrange(256)};{rng.randrange(256)}m"
                    else:
                        sgr = "\x1b[0m"
                    parts.append(sgr + rng.choice(words))
                line = " ".join(parts) + "\x1b[0m\n"
            elif kind == "utf8":
                line = " ".join("".join(rng.choice(foreign) for _ in range(rng.randrange(2, 7)))
                                for _ in range(8)) + "\n"
            elif kind == "wrap":
                line = " ".join(rng.choice(words) for _ in range(rng.randrange(60, 300))) + "\n"
            else:
                line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
            data = line.encode()
            f.write(data)
            written += len(data)
    return path


def run_ptybench(args, scratch):
    shell = write_shell_script(scratch)

    def template(zendaro):
        return f"cd {scratch} && ZCMD={{cmd}} PC_SHELL={shell} exec {zendaro} book.dat"

    cmd = [sys.executable, args.ptybench, "--bare", "--tmux", "--host", "zendaro=" + template(args.zendaro)]
    if args.baseline:
        cmd += ["--host", "baseline=" + template(args.baseline)]
    cmd += ["--runs", str(args.runs), "--size-mb", str(args.size_mb)]
    if args.kind != "plain":
        cmd += ["--data", write_kind(args.kind, scratch, args.size_mb), "--only", "throughput"]
    print("# " + " ".join(cmd), flush=True)
    summary = None
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True) as bench:
        for line in bench.stdout:
            print(line, end="", flush=True)
            if line.startswith("SUMMARY "):
                summary = json.loads(line[len("SUMMARY "):])
    if bench.returncode != 0 or summary is None:
        sys.exit(f"ptybench failed (status {bench.returncode})")
    return summary


class Zendaro:
    """zendaro over an interactive /bin/sh on a fresh 80x25 pty; we are its terminal."""

    def __init__(self, args, scratch, zendaro=None):
        zendaro = zendaro or args.zendaro
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", PC_SHELL="/bin/sh", PS1="$ ", ENV="/dev/null")
        for var in ("PC_MACHINE", "LINES", "COLUMNS", "TMUX"):
            env.pop(var, None)
        open(os.path.join(scratch, "book.dat"), "a").close()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.chdir(scratch)
                os.execvpe(zendaro, [zendaro, "book.dat"], env)
            finally:
                os._exit(127)
        os.close(slave)
        self.poller = select.poll()
        self.poller.register(self.master, select.POLLIN)
        self.seen = b""

    def read_some(self, timeout_s):
        if not self.poller.poll(max(0.0, timeout_s) * 1000):
            return None
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            raise RuntimeError("zendaro ended")
        if b"\x1b[6n" in chunk:  # the start-up asks where the cursor is
            os.write(self.master, b"\x1b[1;1R")
        return chunk

    def wait_for(self, needle, timeout_s=5.0):
        """Reads until `needle` has come; gives the bytes after it."""
        deadline = time.monotonic() + timeout_s
        buf = b""
        while needle not in buf:
            chunk = self.read_some(deadline - time.monotonic())
            if chunk is None:
                raise TimeoutError(f"no {needle!r} from zendaro")
            buf = buf[-len(needle):] + chunk
        return buf

    def settle(self, quiet_s=0.2, timeout_s=5.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline and self.read_some(quiet_s) is not None:
            pass

    def drain_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read_some(end - time.monotonic())

    def end(self):
        os.write(self.master, b"exit\r")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            try:
                self.read_some(0.05)
            except RuntimeError:
                pass
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


def measure_hot_key(args, scratch, zendaro=None):
    z = Zendaro(args, scratch, zendaro)
    top, whole = [], []
    try:
        z.wait_for(b"$", 10)
        z.settle()
        for _ in range(args.popups):
            t0 = time.perf_counter_ns()
            os.write(z.master, HOT_KEY)
            rest = z.wait_for(TOP_BORDER)
            t1 = time.perf_counter_ns()
            if LAST_CORNER not in rest[rest.find(TOP_BORDER):]:
                z.wait_for(LAST_CORNER)
            t2 = time.perf_counter_ns()
            top.append((t1 - t0) / 1000.0)
            whole.append((t2 - t0) / 1000.0)
            os.write(z.master, b"E")
            z.settle(0.05)
    finally:
        z.end()
    return {
        "top_border_median_us": statistics.median(top), "top_border_p99_us": pctl(top, 99),
        "whole_window_median_us": statistics.median(whole), "whole_window_p99_us": pctl(whole, 99),
        "n": len(top),
    }


def measure_cpu(args, scratch, zendaro=None):
    z = Zendaro(args, scratch, zendaro)
    result = {}
    try:
        z.wait_for(b"$", 10)
        z.settle()
        for state in ("shell_idle", "window_open"):
            if state == "window_open":
                os.write(z.master, HOT_KEY)
                z.wait_for(LAST_CORNER)
                z.settle(0.2)
            t0, c0, w0 = time.monotonic(), cpu_ticks(z.pid), wakeups(z.pid)
            z.drain_for(args.cpu_seconds)
            t1, c1, w1 = time.monotonic(), cpu_ticks(z.pid), wakeups(z.pid)
            result[f"{state}_cpu_pct"] = 100.0 * (c1 - c0) / CLK_TCK / (t1 - t0)
            result[f"{state}_wakeups_per_s"] = (w1 - w0) / (t1 - t0)
        os.write(z.master, b"E")
        z.settle(0.1)
    finally:
        z.end()
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zendaro", default=os.path.join(REPO, "build", "zendaro"))
    ap.add_argument("--ptybench", default=os.path.join(REPO, "..", "shared", "bench", "ptybench.py"))
    ap.add_argument("--baseline", help="another zendaro (an earlier build, say), run interleaved with the rest")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mb", type=float, default=20.0)
    ap.add_argument("--popups", type=int, default=200)
    ap.add_argument("--cpu-seconds", type=float, default=3.0)
    ap.add_argument("--kind", choices=KINDS, default="plain",
                    help="what the cat floods with; other than plain, throughput alone")
    ap.add_argument("--skip-ptybench", action="store_true")
    ap.add_argument("--only-ptybench", action="store_true")
    args = ap.parse_args()
    args.zendaro = os.path.abspath(args.zendaro)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    if not os.access(args.zendaro, os.X_OK):
        ap.error(f"no zendaro at {args.zendaro} (build it, or give --zendaro)")

    scratch = tempfile.mkdtemp(prefix="shell_host_bench-")
    try:
        figures = {}
        if not args.skip_ptybench:
            summary = run_ptybench(args, scratch)
            modes = summary["modes"]
            z, t, b = modes["zendaro"], modes["tmux"], modes["bare"]
            figures["throughput_vs_tmux"] = z["throughput"]["MBps"] / t["throughput"]["MBps"]
            figures["throughput_vs_bare"] = z["throughput"]["MBps"] / b["throughput"]["MBps"]
            for measure in (m for m in z if m.startswith("latency")):
                figures[f"key_{measure}_median_vs_tmux"] = z[measure]["median_us"] / t[measure]["median_us"]
                figures[f"key_{measure}_p99_vs_tmux"] = z[measure]["p99_us"] / t[measure]["p99_us"]
            figures["peak_rss_kb"] = max(z[m]["rss_kb"] for m in z if z[m]["rss_kb"] is not None)
            figures["flood_host_cpu_pct"] = z["throughput"]["host_cpu_pct"]
            if args.baseline:
                base = modes["baseline"]
                figures["throughput_vs_baseline"] = z["throughput"]["MBps"] / base["throughput"]["MBps"]
                for measure in (m for m in z if m.startswith("latency")):
                    figures[f"key_{measure}_median_vs_baseline"] = \
                        z[measure]["median_us"] / base[measure]["median_us"]
        if not args.only_ptybench:
            hot = measure_hot_key(args, scratch)
            print("hot_key " + " ".join(f"{k}={v:.0f}" for k, v in hot.items()), flush=True)
            figures.update(hot)
            if args.baseline:
                base_hot = measure_hot_key(args, scratch, args.baseline)
                print("baseline hot_key " + " ".join(f"{k}={v:.0f}" for k, v in base_hot.items()), flush=True)
                figures["top_border_median_vs_baseline"] = \
                    hot["top_border_median_us"] / base_hot["top_border_median_us"]
            cpu = measure_cpu(args, scratch)
            print("cpu " + " ".join(f"{k}={v:.2f}" for k, v in cpu.items()), flush=True)
            figures.update(cpu)
            if args.baseline:
                base = measure_cpu(args, scratch, args.baseline)
                print("baseline cpu " + " ".join(f"{k}={v:.2f}" for k, v in base.items()), flush=True)
                for k in ("shell_idle_wakeups_per_s", "window_open_wakeups_per_s"):
                    figures[f"{k[:-len('_per_s')]}_vs_baseline"] = cpu[k] / base[k] if base[k] else float("nan")
        for k, v in figures.items():
            print(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}")
        print("FIGURES " + json.dumps({k: round(v, 3) for k, v in figures.items()}, sort_keys=True))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
