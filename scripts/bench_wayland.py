#!/usr/bin/env python3
"""Whole-process timings of the POSIX program on a Wayland clipboard (a
headless sway, as an unprivileged user) against a user's tuned pipeline,
`wl-paste -n --type text | tr a-z A-Z | wl-copy --type text/plain`. Each
pair is alternated inside one process of the test user (starting a process
as another user costs tens of milliseconds); the clipboard gets the same text
from wl-copy before every timed run. Prints medians and the ratio of the
pairs' medians.
  scripts/bench_wayland.py --program PATH [--runs N]"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_wayland  # noqa: E402

# Runs as the test user: alternates the pair, prints JSON medians.
TIMER = r'''
import json, os, statistics, subprocess, sys, time
program, runs, sizes, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(","), sys.argv[4]
def set_clipboard(path):
    with open(path, "rb") as f:
        subprocess.run(["wl-copy", "--type", "text/plain"], stdin=f, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.01)
def timed(argv, shell=False):
    start = time.perf_counter()
    subprocess.run(argv, shell=shell, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
pipeline = "wl-paste -n --type text | tr a-z A-Z | wl-copy --type text/plain"
env_program = dict(os.environ, PATH="/nonexistent")
out = {}
for size in sizes:
    path = os.path.join(folder, size + ".txt")
    count = runs if not size.endswith("m") else max(5, runs // 5)
    ours, theirs = [], []
    for i in range(count + 3):
        set_clipboard(path)
        start = time.perf_counter()
        subprocess.run([program, "-wu"], env=env_program, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        a = time.perf_counter() - start
        set_clipboard(path)
        b = timed(pipeline, shell=True)
        if i >= 3:
            ours.append(a)
            theirs.append(b)
    out[size] = [statistics.median(ours), statistics.median(theirs)]
print(json.dumps(out))
'''


def text(size):
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod".split()
    out, length, i = [], 0, 0
    while length < size:
        out.append(words[i % len(words)] + ("\n" if i % 12 == 11 else " "))
        length += len(out[-1])
        i += 1
    return "".join(out)[:size]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    if shutil.which("sway") is None or shutil.which("wl-copy") is None:
        print("skipped the Wayland rows: sway or wl-clipboard is missing")
        return 0
    user = run_wayland.test_user()
    runtime = tempfile.mkdtemp(prefix="quillory-bench-wayland-")
    shared = tempfile.mkdtemp(prefix="quillory-bench-wayland-work-")
    os.chmod(shared, 0o755)
    if user is not None:
        os.chown(runtime, user[0], user[1])
    os.chmod(runtime, 0o700)
    sizes = {"1k": 1024, "16k": 16 * 1024, "16m": 16 * 1024 * 1024}
    for name, size in sizes.items():
        with open(os.path.join(shared, name + ".txt"), "w") as f:
            f.write(text(size))
    program = os.path.join(shared, "quillory")
    shutil.copy2(args.program, program)
    config = os.path.join(shared, "config", "Quillory")
    os.makedirs(config)
    with open(os.path.join(config, "Quillory.ini"), "wb") as f:
        f.write(b"[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=20000000\r\n")
    timer = os.path.join(shared, "timer.py")
    with open(timer, "w") as f:
        f.write(TIMER)
    if user is not None:
        for folder, names, files in os.walk(shared):
            for p in [folder] + [os.path.join(folder, n) for n in names + files]:
                os.lchown(p, user[0], user[1])
    session = run_wayland.Session(user, runtime)
    sway = run_wayland.Sway(session)
    try:
        env = dict(session.env, XDG_CONFIG_HOME=os.path.join(shared, "config"))
        proc = session.popen(["/usr/bin/python3", timer, program, str(args.runs), ",".join(sizes), shared],
                             env=env, stdout=subprocess.PIPE)
        out, _ = proc.communicate(timeout=900)
    finally:
        sway.close()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(shared, ignore_errors=True)
    import json
    medians = json.loads(out)
    labels = {"1k": "Wayland 1 KB, -wu", "16k": "Wayland 16 KB, -wu", "16m": "Wayland 16 MiB, -wu"}
    for size, (ours, tools) in medians.items():
        print("%-24s quillory %8.2f ms   tools %8.2f ms   ratio %.2f"
              % (labels[size], ours * 1000, tools * 1000, ours / tools))
    return 0


if __name__ == "__main__":
    sys.exit(main())
