#!/usr/bin/env python3
"""Times whole processes in pairs, the program against its peer, alternating
the two within each pair, and prints the medians and the median of the
pairwise ratios. Shared by bench-clipboard.sh and bench-clips.sh.

    bench_pairs.py ROWS.json [--runs N] [--markdown FILE]

ROWS.json is a list of rows:
    {"name": "...", "goal": 0.4,             # the ratio to stay at or under
     "runs": 20, "warmup": 3,                # optional; --runs overrides runs
     "ours": {"argv": [...], "env": {...}},  # env is added to the environment
     "peer": {"argv": [...], "env": {...}},
     "prepare": [[argv], ...],               # run (untimed) before every timed run
     "settle": 0.05,                         # seconds to wait after preparing
     "same": [argv]}                         # optional: its output after each side's
                                             # first run must be the same for both
Each timed run has standard input and output on /dev/null. A run is timed
from its spawn to its exit (wait4), so the peer's pipeline counts in full but
a server it leaves behind does not.
"""

import json
import os
import statistics
import subprocess
import sys
import time


def spawn_and_wait(argv, env):
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, env,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                            (os.POSIX_SPAWN_DUP2, devnull, 1),
                                            (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.close(devnull)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise RuntimeError("%s failed (status %d)" % (" ".join(argv), status))
    return elapsed / 1e6


def environment(side):
    env = dict(os.environ)
    env.update(side.get("env", {}))
    return env


def prepare(row):
    for argv in row.get("prepare", []):
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if row.get("prepare"):
        time.sleep(row.get("settle", 0.0))


def output_of(row):
    if "same" not in row:
        return None
    return subprocess.run(row["same"], check=True, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def measure(row, runs):
    sides = [row["ours"], row["peer"]]
    envs = [environment(side) for side in sides]
    times = [[], []]
    ratios = []
    outputs = [None, None]
    warmup = row.get("warmup", 3)
    for i in range(warmup + runs):
        order = (0, 1) if i % 2 == 0 else (1, 0)
        pair = [0.0, 0.0]
        for which in order:
            prepare(row)
            pair[which] = spawn_and_wait(sides[which]["argv"], envs[which])
            if outputs[which] is None and "same" in row:
                outputs[which] = output_of(row)
        if i >= warmup:
            times[0].append(pair[0])
            times[1].append(pair[1])
            ratios.append(pair[0] / pair[1])
    if "same" in row and outputs[0] != outputs[1]:
        raise RuntimeError("%s: the two sides left different outputs" % row["name"])
    return statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)


def main():
    args = sys.argv[1:]
    runs = None
    markdown = None
    rows_file = None
    while args:
        if args[0] == "--runs":
            runs = int(args[1])
            args = args[2:]
        elif args[0] == "--markdown":
            markdown = args[1]
            args = args[2:]
        else:
            rows_file = args[0]
            args = args[1:]
    rows = json.load(open(rows_file))
    lines = ["| run | ours | peer | ratio | goal |", "|---|---|---|---|---|"]
    print("%-52s %10s %10s %7s %6s" % ("run", "ours ms", "peer ms", "ratio", "goal"))
    for row in rows:
        ours, peer, ratio = measure(row, runs or row.get("runs", 20))
        goal = row.get("goal")
        met = "" if goal is None else ("met" if ratio <= goal else "NOT MET")
        print("%-52s %10.2f %10.2f %7.2f %6s %s" %
              (row["name"], ours, peer, ratio, "" if goal is None else "%.2f" % goal, met),
              flush=True)
        lines.append("| %s | %.2f ms | %s %.2f ms | %.2f | %s |" %
                     (row["name"], ours, row.get("peer_name", "peer"), peer, ratio,
                      "" if goal is None else "≤ %.2f" % goal))
    if markdown:
        with open(markdown, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
