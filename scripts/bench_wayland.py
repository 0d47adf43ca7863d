#!/usr/bin/env python3
"""The Wayland rows of bench-clipboard.sh: the POSIX program's -wu on a
headless sway against a user's tuned pipeline, `wl-paste -n --type text |
tr a-z A-Z | wl-copy --type text/plain`, at 1 KB, 16 KB and 16 MiB. Sway
runs as an unprivileged user, and so does bench_pairs.py, which alternates
the pairs (starting each run as another user would cost more than a run).
Prints the rows as bench_pairs.py does, and appends them to --markdown.

Each size is read from two sources, both of which the pair pays for alike:
wl-copy, which starts a process for every paste that copies a file of the
text into the reader's pipe, and, given --owner (tests/e2e/wl_offer_owner),
an owner that serves the text from memory as an application does.

    bench_wayland.py --program PATH --texts FOLDER [--owner PATH] [--runs N]
                     [--markdown FILE]

FOLDER holds 1k.txt, 16k.txt and 16m.txt (scripts/bench_text.py)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_wayland  # noqa: E402

PIPELINE = "wl-paste -n --type text | tr a-z A-Z | wl-copy --type text/plain"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--texts", required=True)
    parser.add_argument("--owner")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--markdown")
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
    program = os.path.join(shared, "quillory")
    shutil.copy2(args.program, program)
    shutil.copy2(os.path.join(HERE, "bench_pairs.py"), shared)
    config = os.path.join(shared, "config")
    os.makedirs(os.path.join(config, "Quillory"))
    with open(os.path.join(config, "Quillory", "Quillory.ini"), "wb") as f:
        f.write(b"[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=20000000\r\n")
    sources = [("wl-copy", "wl-copy --type text/plain < ")]
    if args.owner:
        owner = os.path.join(shared, "wl_offer_owner")
        shutil.copy2(args.owner, owner)
        # The types a toolkit offers for a text.
        sources.append(("an in-memory owner", owner + " --detach 'text/plain;charset=utf-8' "
                        "text/plain UTF8_STRING TEXT STRING < "))
    rows = []
    sizes = (("1k", "1 KB", 0.50, 100), ("16k", "16 KB", 0.50, 100), ("16m", "16 MiB", 1.00, 20))
    for size, label, goal, runs in sizes:
        text = os.path.join(shared, size + ".txt")
        shutil.copy2(os.path.join(args.texts, size + ".txt"), text)
        for source, command in sources:
            rows.append({
                "name": "Wayland `-wu`, %s clipboard from %s" % (label, source), "goal": goal,
                "runs": runs, "warmup": 3,
                "peer_name": "`wl-paste -n --type text | tr | wl-copy --type text/plain`",
                # The program never finds wl-clipboard: it speaks to sway itself.
                "ours": {"argv": [program, "-wu"], "env": {"PATH": "/nonexistent"}},
                "peer": {"argv": ["/bin/sh", "-c", PIPELINE]},
                "prepare": [["/bin/sh", "-c", command + text]],
                "settle": 0.3 if size == "16m" else 0.02,
                "same": ["wl-paste", "-n", "--type", "text"],
            })
    with open(os.path.join(shared, "rows.json"), "w") as f:
        json.dump(rows, f)
    markdown = os.path.join(shared, "rows.md")
    if user is not None:
        for folder, names, files in os.walk(shared):
            for p in [folder] + [os.path.join(folder, n) for n in names + files]:
                os.lchown(p, user[0], user[1])
    session = run_wayland.Session(user, runtime)
    sway = run_wayland.Sway(session)
    try:
        env = dict(session.env, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(shared, "cache"))
        argv = ["/usr/bin/python3", os.path.join(shared, "bench_pairs.py"),
                os.path.join(shared, "rows.json"), "--markdown", markdown]
        if args.runs:
            argv += ["--runs", str(args.runs)]
        code = session.popen(argv, env=env).wait()
        if code == 0 and args.markdown:
            with open(markdown) as f:
                lines = f.read().splitlines()[2:]  # the header is the X11 table's
            with open(args.markdown, "a") as f:
                f.write("\n".join(lines) + "\n")
    finally:
        sway.close()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(shared, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
