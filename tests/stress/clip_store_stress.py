#!/usr/bin/env python3
"""Shows that no clip is ever lost: runs of the POSIX program that store
clips are killed at random moments (kills), store at the same time (load),
exchange one clip at the same time (exchanges), or store while another
program edits the profile in place (editor); after each the profile is read
back as the program reads it."""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FIRST = b"[Common]\r\nProgram=Quillory\r\n\r\n"


def escape(text):
    out = bytearray()
    for c in text:
        if c == 0x5C:
            out += b"\\\\"
        elif c in (0x09, 0x0D, 0x0A):
            out += {0x09: b"\\t", 0x0D: b"\\r", 0x0A: b"\\n"}[c]
        elif c < 0x20 or c == 0x7F:
            out += b"\\%03o" % c
        else:
            out.append(c)
    return bytes(out)


def read_clips(data):
    """The SaveClip entries as the program reads them (first entry of a key
    wins), still escaped: the escaped form of a text is unique."""
    if not data.startswith(b"[Common]\r\nProgram=Quillory\r\n"):
        raise AssertionError("the profile lost its settings: %r" % data[:60])
    clips, section = {}, None
    for line in data.split(b"\r\n"):
        if line.startswith(b"["):
            close = line.rfind(b"]")
            section = (line[1:close] if close > 0 else line[1:]).lower()
            if section == b"":
                break
        elif section == b"saveclip" and line and not line.startswith(b"//"):
            key, _, value = line.partition(b"=")
            clips.setdefault(key.lower(), value)
    return clips


def clip_text(rng, size):
    # Line breaks, tabs, backslashes and an escape character among the letters.
    alphabet = b"abcdefghij \t\\\x1b\r\n"
    return bytes(rng.choice(alphabet) for _ in range(size))


class Store:
    def __init__(self, program, work_dir):
        self.program = program
        self.config = os.path.join(work_dir, "config")
        self.profile = os.path.join(self.config, "Quillory", "Quillory.ini")
        os.makedirs(os.path.dirname(self.profile), exist_ok=True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config,
                        XDG_CACHE_HOME=os.path.join(work_dir, "cache"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def start(self, tag, text):
        # The clip goes in on the command line as its own bytes.
        return subprocess.Popen([self.program, "-t", os.fsdecode(text), "-s", tag.decode()],
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def start_exchange(self, tag, text):
        return subprocess.Popen([self.program, "-t", os.fsdecode(text), "-p", tag.decode(), "-o"],
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def write(self, data):
        with open(self.profile, "wb") as profile:
            profile.write(data)

    def read(self):
        with open(self.profile, "rb") as profile:
            return read_clips(profile.read())


def kills(store, rounds, clips, rng):
    expected = {}
    lines = []
    for i in range(clips):
        tag, text = b"c%d" % i, clip_text(rng, 200)
        expected[tag] = escape(text)
        lines.append(tag + b"=" + escape(text))
    with open(store.profile, "wb") as profile:
        profile.write(FIRST + b"[SaveClip]\r\n" + b"\r\n".join(lines) + b"\r\n\r\n")

    # How long a whole run takes, so that kills land in every part of it.
    started = time.monotonic()
    for i in range(5):
        proc = store.start(b"warm", b"x")
        proc.communicate()
        if proc.returncode != 0:
            raise AssertionError("a store failed: exit %d" % proc.returncode)
    expected[b"warm"] = b"x"
    span = (time.monotonic() - started) / 5 * 1.2

    # Runs that end before their kill do not count: go on until `rounds` were killed.
    killed = finished = i = 0
    while killed < rounds:
        i += 1
        if i > 4 * rounds:
            raise AssertionError("only %d of %d runs could be killed before they ended" % (killed, i))
        # Half the runs replace a clip that is there, half add one.
        tag = b"c%d" % rng.randrange(clips) if i % 2 else b"new%d" % i
        text = clip_text(rng, rng.randrange(1, 300))
        new = escape(text)
        old = expected.get(tag)
        proc = store.start(tag, text)
        time.sleep(rng.uniform(0, span))
        proc.send_signal(signal.SIGKILL)
        _, errors = proc.communicate()
        if proc.returncode not in (0, -signal.SIGKILL):
            raise AssertionError("round %d: the store failed (exit %d): %r" % (i, proc.returncode, errors))
        clips_now = store.read()
        for key, value in expected.items():
            if key == tag:
                continue
            if clips_now.get(key) != value:
                raise AssertionError("round %d: clip %r lost or changed" % (i, key))
        now = clips_now.get(tag)
        if proc.returncode == 0:
            finished += 1
            # The warm-up may have met a busier machine than the runs do now.
            span *= 0.9
            if now != new:
                raise AssertionError("round %d: a finished store is missing" % i)
        elif now not in (old, new):
            raise AssertionError("round %d: the interrupted clip %r is neither old nor new" % (i, tag))
        else:
            killed += 1
            span *= 1.02
        if now is not None:
            expected[tag] = now
    print("kills: %d runs killed, %d finished first; every clip kept" % (killed, finished))


def load(store, processes, rounds, rng):
    expected = {}
    with open(store.profile, "wb") as profile:
        profile.write(FIRST)
    for r in range(rounds):
        batch = []
        for p in range(processes):
            tag, text = b"r%dp%d" % (r, p), clip_text(rng, 40)
            batch.append((tag, text, store.start(tag, text)))
        for tag, text, proc in batch:
            _, errors = proc.communicate(timeout=60)
            if proc.returncode != 0:
                raise AssertionError("round %d: the store of %r failed: %r" % (r, tag, errors))
            expected[tag.lower()] = escape(text)
        clips_now = store.read()
        for key, value in expected.items():
            if clips_now.get(key) != value:
                raise AssertionError("round %d: clip %r lost" % (r, key))
    print("load: %d processes x %d rounds, all %d clips landed" % (processes, rounds, len(expected)))


def finish(proc, what):
    out, errors = proc.communicate(timeout=60)
    if proc.returncode != 0:
        raise AssertionError("%s failed (exit %d): %r" % (what, proc.returncode, errors))
    return out


def exchanges(store, rounds):
    """Two runs swap their texts with clip T at once: one gets the old clip,
    the other the first one's text, and T holds the second one's."""
    for r in range(rounds):
        old, a, b = b"old%d" % r, b"a%d" % r, b"b%d" % r
        store.write(FIRST + b"[SaveClip]\r\nT=" + old + b"\r\n\r\n")
        runs = [store.start_exchange(b"T", a), store.start_exchange(b"T", b)]
        got_a, got_b = (finish(proc, "round %d: an exchange" % r) for proc in runs)
        now = store.read().get(b"t")
        if (got_a, got_b, now) not in ((old, a, b), (b, old, a)):
            raise AssertionError("round %d: the exchanges gave %r and %r, and T holds %r"
                                 % (r, got_a, got_b, now))
    print("exchanges: %d rounds of two at once, none lost" % rounds)


def editor(store, rounds, rng):
    """Another program appends a section to the profile in place, one write
    each, while stores run: every edit and every clip must stay."""
    store.write(FIRST)
    expected, edits = {}, []
    for r in range(rounds):
        tag, text = b"r%d" % r, clip_text(rng, 40)
        proc = store.start(tag, text)
        time.sleep(rng.uniform(0, 0.002))
        edit = b"[Edit%d]\r\nk=%d\r\n" % (r, r)
        fd = os.open(store.profile, os.O_WRONLY | os.O_APPEND)
        try:
            os.write(fd, edit)
        finally:
            os.close(fd)
        edits.append(edit)
        finish(proc, "round %d: the store" % r)
        expected[tag] = escape(text)
        with open(store.profile, "rb") as profile:
            data = profile.read()
        lost = [e for e in edits if e not in data]
        if lost:
            raise AssertionError("round %d: %d edits lost, the first %r" % (r, len(lost), lost[0]))
        clips_now = read_clips(data)
        for key, value in expected.items():
            if clips_now.get(key) != value:
                raise AssertionError("round %d: clip %r lost" % (r, key))
    print("editor: %d stores beside %d edits in place, none lost" % (rounds, rounds))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("mode", choices=["kills", "load", "exchanges", "editor"])
    parser.add_argument("--rounds", type=int, default=None)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print("seed %d" % seed)
    rng = random.Random(seed)
    work_dir = tempfile.mkdtemp(prefix="quillory-stress-")
    try:
        store = Store(os.path.abspath(args.program), work_dir)
        if args.mode == "kills":
            kills(store, args.rounds or 500, 1000, rng)
        elif args.mode == "load":
            load(store, 32, args.rounds or 20, rng)
        elif args.mode == "exchanges":
            exchanges(store, args.rounds or 300)
        else:
            editor(store, args.rounds or 100, rng)
    except AssertionError as error:
        print("FAIL: %s" % error)
        return 1
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
