#!/usr/bin/env python3
"""The shell host's scrolls and resizes: what a one-line scroll costs on the wire, and a storm
of resizes under output.

Usage:
  bench/shell_scroll_bench.py [--zendaro PATH] [--runs N] [--steps N] [--storm-seconds S]

1. Bytes per one-line scroll: vim (no vimrc) on a file of numbered lines in an 80x25 pty, hosted
   by zendaro and by tmux in turn, run by run; Ctrl-E is sent --steps times, each step waiting
   until the host has been quiet for a while, and the bytes the host wrote for it are counted.
   Reported: the median bytes per step for each host and zendaro's ratio to tmux's.
2. A resize storm: zendaro in a tmux window (the real terminal here) runs a shell printing
   lines without pause while the window is resized 20 times a second to sizes between 48x18
   and 160x50 for --storm-seconds. Then the output ends and the shell is asked its size:
   reported are whether zendaro still runs, whether `stty size` gives the window's last size,
   and whether the screen tmux shows ends with that answer and a prompt.
The figures that matter are ratios and yes/no answers; they end the output.
"""
import argparse
import fcntl
import os
import pty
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

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def spawn(argv, env, rows=25, columns=80):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return pid, fd


def read_until_quiet(fd, quiet_s, limit_s=10.0):
    """Everything the host writes until it has been silent for quiet_s; cursor queries answered."""
    data = b""
    end = time.time() + limit_s
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], quiet_s)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        if b"\x1b[6n" in chunk:
            os.write(fd, b"\x1b[1;1R")
        data += chunk
    return data


def stop(pid, fd):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    os.close(fd)


def scroll_bytes(argv, env, steps):
    pid, fd = spawn(argv, env)
    try:
        read_until_quiet(fd, 1.0, 15.0)  # vim drawn
        counts = []
        for _ in range(steps):
            os.write(fd, b"\x05")  # Ctrl-E
            counts.append(len(read_until_quiet(fd, 0.15)))
        os.write(fd, b"\x1b:qa!\r")
        return counts
    finally:
        stop(pid, fd)


def tmux(socket, *args):
    return subprocess.run(["tmux", "-S", socket, *args], capture_output=True, text=True)


def resize_storm(zendaro, scratch, env, seconds):
    socket = os.path.join(scratch, "tmux.sock")
    shell = os.path.join(scratch, "storm-shell.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nexport PS1='$ '\nexec /bin/sh\n")
    os.chmod(shell, 0o755)
    command = f"cd {scratch} && PC_SHELL={shell} XDG_RUNTIME_DIR={env['XDG_RUNTIME_DIR']} {zendaro} book.dat"
    tmux(socket, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30", command)
    try:
        time.sleep(1.0)
        pid = int(tmux(socket, "display", "-p", "#{pane_pid}").stdout.strip() or 0)
        tmux(socket, "send-keys", "i=0; while [ $i -lt 4000 ]; do echo line $i of the storm; i=$((i+1)); done; echo DONE", "Enter")
        sizes = [(48, 18), (80, 24), (120, 40), (160, 50), (60, 20), (100, 30)]
        start = time.time()
        step = 0
        while time.time() - start < seconds:
            columns, rows = sizes[step % len(sizes)]
            tmux(socket, "resize-window", "-x", str(columns), "-y", str(rows))
            step += 1
            time.sleep(max(0.0, start + step * 0.05 - time.time()))
        columns, rows = 100, 30
        tmux(socket, "resize-window", "-x", str(columns), "-y", str(rows))
        deadline = time.time() + 60
        while time.time() < deadline and "DONE" not in tmux(socket, "capture-pane", "-p").stdout:
            time.sleep(0.2)
        # A resize and a command typed at the same moment may meet in either order, in any
        # terminal: the question comes once the host has had a moment for the last resize.
        time.sleep(0.5)
        tmux(socket, "send-keys", "clear; stty size", "Enter")
        time.sleep(1.0)
        screen = tmux(socket, "capture-pane", "-p").stdout.rstrip("\n").split("\n")
        alive = pid > 0 and os.path.exists(f"/proc/{pid}")
        shown = [line.rstrip() for line in screen if line.strip()]
        return {
            "resizes": step + 1,
            "zendaro_running": alive,
            "stty_size_right": f"{rows} {columns}" in shown,
            "screen_right": shown == [f"{rows} {columns}", "$"],
            "last_rows": shown[-3:],
        }
    finally:
        tmux(socket, "kill-server")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zendaro", default=os.path.join(REPO, "build", "zendaro"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--steps", type=int, default=30)
    ap.add_argument("--storm-seconds", type=float, default=10.0)
    args = ap.parse_args()
    if not shutil.which("tmux") or not shutil.which("vim"):
        sys.exit("needs tmux and vim")
    scratch = tempfile.mkdtemp(prefix="scroll-bench-")
    runtime = os.path.join(scratch, "runtime")
    os.mkdir(runtime, 0o700)
    open(os.path.join(scratch, "book.dat"), "w").close()
    text = os.path.join(scratch, "numbers.txt")
    with open(text, "w") as f:
        for i in range(1, 2001):
            f.write(f"line {i}: the quick brown fox jumps over the lazy dog\n")
    env = dict(os.environ, TERM="xterm-256color", XDG_RUNTIME_DIR=runtime)
    env.pop("TMUX", None)
    vim = f"exec vim -u NONE -N {text}"
    shell = os.path.join(scratch, "vim-shell.sh")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\n{vim}\n")
    os.chmod(shell, 0o755)
    hosts = {
        "zendaro": ([args.zendaro, os.path.join(scratch, "book.dat")], dict(env, PC_SHELL=shell)),
        "tmux": (["tmux", "-S", os.path.join(scratch, "vim.sock"), "-f", "/dev/null", "new-session", vim], env),
    }
    per_host = {name: [] for name in hosts}
    for run in range(args.runs):
        for name, (argv, host_env) in hosts.items():
            counts = scroll_bytes(argv, host_env, args.steps)
            per_host[name].extend(counts)
            print(f"run={run} host={name} bytes_per_scroll_median={statistics.median(counts)} max={max(counts)}", flush=True)
        subprocess.run(["tmux", "-S", os.path.join(scratch, "vim.sock"), "kill-server"], capture_output=True)
    medians = {name: statistics.median(values) for name, values in per_host.items()}
    storm = resize_storm(args.zendaro, scratch, env, args.storm_seconds)
    print(f"storm {storm}")
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"scroll_bytes_zendaro={medians['zendaro']}")
    print(f"scroll_bytes_tmux={medians['tmux']}")
    print(f"scroll_bytes_vs_tmux={medians['zendaro'] / medians['tmux']:.3f}")
    print(f"storm_zendaro_running={storm['zendaro_running']} storm_stty_size_right={storm['stty_size_right']} "
          f"storm_screen_right={storm['screen_right']}")


if __name__ == "__main__":
    main()
