#!/usr/bin/env python3
"""Rows that only the Wayland clipboard has, on a headless sway (data-control)
and a headless Weston (no data-control): 16 MiB both ways, a stalled reader
beside a working one, owners that offer one type, ill-formed text, the
owner's end on a later copy and with the compositor, a piped run, and the
fallback to wl-paste/wl-copy where the compositor lacks data-control. The
program never has wl-clipboard on its PATH, except the fake tools of the
fallback row. Exits 77 (skipped) where sway or wl-clipboard is missing."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402
import run_wayland  # noqa: E402

SKIPPED = 77
BIG = 16 * 1024 * 1024


def mixed_text(size, seed):
    """size bytes or a little less of mixed Japanese and ASCII UTF-8 text."""
    rng = random.Random(seed)
    pieces = ["ひらがな", "カタカナ", "漢字", "ｶﾀｶﾅ", "ＡＢＣ", "word ", "「引用」", "\n", "é"]
    out = []
    total = 0
    while total < size - 16:
        piece = rng.choice(pieces).encode("utf-8")
        out.append(piece)
        total += len(piece)
    return b"".join(out)


class Weston:
    def __init__(self, session):
        runtime = session.env["XDG_RUNTIME_DIR"]
        self.name = "wayland-weston"
        self.proc = session.popen(["weston", "--backend=headless-backend.so", "--socket=" + self.name,
                                   "--idle-time=0"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(os.path.join(runtime, self.name)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("weston did not start a Wayland display")
            time.sleep(0.05)

    def close(self):
        e2e_common.stop_server(self.proc)


class Rows:
    def __init__(self, session, program, offer_owner, work_dir):
        self.session = session
        self.program = program
        self.offer_owner = offer_owner
        self.work_dir = work_dir
        self.no_tools = os.path.join(work_dir, "no-tools")
        os.makedirs(self.no_tools, exist_ok=True)
        self.config_home = os.path.join(work_dir, "config")
        profile_dir = os.path.join(self.config_home, "Quillory")
        os.makedirs(profile_dir, exist_ok=True)
        with open(os.path.join(profile_dir, "Quillory.ini"), "wb") as f:
            f.write(b"[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=100000000\r\n")
        self.owners = []
        self.user = session.user

    def own(self, *paths):
        if self.user is None:
            return
        for path in paths:
            for folder, names, files in os.walk(path):
                for p in [folder] + [os.path.join(folder, n) for n in names + files]:
                    os.lchown(p, self.user[0], self.user[1])

    def env(self, display, path=None):
        return dict(self.session.env, WAYLAND_DISPLAY=display, PATH=path or self.no_tools,
                    XDG_CONFIG_HOME=self.config_home,
                    XDG_CACHE_HOME=os.path.join(os.path.dirname(self.config_home), "cache"))

    def quillory(self, display, args, input_bytes=None, path=None, timeout=20):
        self.own(self.work_dir)
        proc = self.session.popen([self.program] + args, env=self.env(display, path),
                                  stdin=subprocess.PIPE if input_bytes is not None else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(input_bytes, timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return None, b"", b"timed out"
        return proc.returncode, out, err

    def tool(self, display, argv, input_bytes=None, timeout=e2e_common.TOOL_TIMEOUT):
        env = dict(self.session.env, WAYLAND_DISPLAY=display)
        proc = self.session.popen(argv, env=env,
                                  stdin=subprocess.PIPE if input_bytes is not None else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, _ = proc.communicate(input_bytes, timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return None, b""
        return proc.returncode, out

    def hold(self, display, argv, data):
        """Starts a foreground owner and waits until it holds the selection."""
        self.drop()
        env = dict(self.session.env, WAYLAND_DISPLAY=display)
        proc = self.session.popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        proc.stdin.write(data)
        proc.stdin.close()
        self.owners.append(proc)
        deadline = time.monotonic() + e2e_common.TOOL_TIMEOUT
        while True:
            code, out = self.tool(display, ["wl-paste", "--list-types"])
            if code == 0 and out.strip():
                offered = out.split()
                wanted = [a.encode() for a in argv if not a.startswith("-") and "/" in a or a in ("STRING",)]
                if not wanted or any(w in offered for w in wanted):
                    return proc
            if time.monotonic() > deadline:
                raise RuntimeError("the owner %s did not take the selection" % argv[0])
            time.sleep(0.02)

    def drop(self):
        for proc in self.owners:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.owners = []

    def program_owners(self):
        """The owner processes of the program that are alive."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) == self.program:
                    with open("/proc/%s/stat" % entry) as f:
                        if f.read().split(")")[-1].split()[0] != "Z":
                            found.append(int(entry))
            except OSError:
                pass
        return found

    def wait_gone(self, pids, seconds):
        deadline = time.monotonic() + seconds
        while any(p in self.program_owners() for p in pids):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True


def sway_rows(rows, display, fail):
    text = mixed_text(BIG, 1)
    big = os.path.join(rows.work_dir, "big.txt")
    with open(big, "wb") as f:
        f.write(text)

    # 16 MiB written, then read back by wl-paste byte for byte.
    code, _, err = rows.quillory(display, ["-i", big, "-c"])
    _, pasted = rows.tool(display, ["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
                          timeout=30)
    fail("16 MiB written", code == 0 and pasted == text, "exit %r, %d bytes back, %r" % (code, len(pasted), err[:200]))

    # 16 MiB held by wl-copy, read by the program.
    rows.hold(display, ["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8"], text)
    code, out, err = rows.quillory(display, ["-o"])
    fail("16 MiB read", code == 0 and out == text, "exit %r, %d bytes, %r" % (code, len(out), err[:200]))

    # The owner a -wu starts while it reads: with a text this large it makes
    # way for one forked after the read, which alone stays.
    before = set(rows.program_owners())
    code, _, err = rows.quillory(display, ["-wu"])
    _, pasted = rows.tool(display, ["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
                          timeout=30)
    started = set(rows.program_owners()) - before
    fail("16 MiB read and written in one go", code == 0 and pasted == text.upper() and len(started) == 1,
         "exit %r, %d bytes back, owners %r, %r" % (code, len(pasted), started, err[:200]))
    # A -wu that finds nothing to change writes nothing: the owner it started
    # goes without touching the selection.
    source = rows.hold(display, [rows.offer_owner, "text/plain;charset=utf-8"], b"ALREADY UPPER")
    before = set(rows.program_owners())
    code, _, err = rows.quillory(display, ["-wu"])
    started = set(rows.program_owners()) - before
    _, types = rows.tool(display, ["wl-paste", "--list-types"])
    fail("a -wu that changes nothing leaves the selection to its owner",
         code == 0 and source.poll() is None and types.split() == [b"text/plain;charset=utf-8"]
         and rows.wait_gone(started, 2.0), "exit %r, types %r, owners %r, %r" % (code, types, started, err[:200]))

    # Two readers of the program's text at once: one stops taking it, the
    # other gets all of it at once, and a third after the first was dropped.
    four = text[:4 * 1024 * 1024].decode("utf-8", "ignore").encode("utf-8")  # whole characters
    code, _, _ = rows.quillory(display, ["-i", "-", "-c"], input_bytes=four)
    env = dict(rows.session.env, WAYLAND_DISPLAY=display)
    stalled = rows.session.popen(["wl-paste", "--no-newline"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(0.3)  # it has asked, and its pipe is full
    started = time.monotonic()
    _, first = rows.tool(display, ["wl-paste", "--no-newline"], timeout=10)
    took = time.monotonic() - started
    fail("a working reader beside a stalled one", first == four and took < 2.0,
         "%d bytes in %.2f s" % (len(first), took))
    time.sleep(3.5)  # past the owner's stall limit
    _, again = rows.tool(display, ["wl-paste", "--no-newline"], timeout=10)
    fail("the owner serves on after dropping a stalled reader", again == four, "%d bytes" % len(again))
    stalled.kill()
    stalled.wait()

    # A later copy ends the owner.
    code, _, _ = rows.quillory(display, ["-t", "mine"])
    owners = rows.program_owners()
    rows.hold(display, ["wl-copy", "--foreground", "--type", "text/plain"], b"theirs")
    fail("the owner exits on a later copy", code == 0 and owners and rows.wait_gone(owners, 2.0),
         "exit %r, owners %r" % (code, owners))

    # An owner that offers only Latin-1 STRING.
    rows.hold(display, [rows.offer_owner, "STRING"], b"caf\xe9 cr\xe8me")
    code, out, err = rows.quillory(display, ["-o"])
    fail("a Latin-1 STRING-only offer", code == 0 and out == "café crème".encode("utf-8"),
         "exit %r, %r %r" % (code, out, err[:200]))

    # Ill-formed UTF-8 from another owner reads as the replacement character.
    rows.hold(display, [rows.offer_owner, "text/plain;charset=utf-8"], b"x\xffy")
    code, out, err = rows.quillory(display, ["-o"])
    fail("ill-formed UTF-8 from another owner", code == 0 and out == "x\ufffdy".encode("utf-8"),
         "exit %r, %r %r" % (code, out, err[:200]))

    # An image alone is left alone.
    rows.hold(display, [rows.offer_owner, "image/png"], b"\x89PNG\r\n")
    before = set(rows.program_owners())
    code, out, err = rows.quillory(display, ["-wu"])
    started = set(rows.program_owners()) - before
    _, types = rows.tool(display, ["wl-paste", "--list-types"])
    fail("an image-only offer is left alone", code == 1 and types.split() == [b"image/png"]
         and b"no text" in err and rows.wait_gone(started, 2.0),
         "exit %r, types %r, owners %r, %r" % (code, types, started, err[:200]))
    rows.drop()

    # A run piped into another program returns at once: its owner holds
    # none of the pipe.
    started = time.monotonic()
    proc = rows.session.popen(["/bin/sh", "-c", '"$0" -t x -wu -o | /bin/cat', rows.program],
                              env=rows.env(display), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, _ = proc.communicate(timeout=20)
    took = time.monotonic() - started
    fail("a piped run returns at once", out == b"X" and took < 1.0, "%r in %.2f s" % (out, took))


def compositor_end_row(rows, session, fail):
    sway = run_wayland.Sway(session)
    try:
        code, _, _ = rows.quillory(sway.name, ["-t", "until the end"])
        owners = [p for p in rows.program_owners()]
    finally:
        sway.close()
    fail("the owner exits with the compositor", code == 0 and owners and rows.wait_gone(owners, 2.0),
         "exit %r, owners %r" % (code, owners))


def weston_rows(rows, session, fail):
    try:
        weston = Weston(session)
    except RuntimeError as e:
        print("skipped the Weston rows: %s" % e)
        return
    try:
        code, _, err = rows.quillory(weston.name, ["-t", "x"])
        fail("no data-control and no wl-clipboard: the line names the package",
             code == 1 and b"install wl-clipboard" in err, "exit %r, %r" % (code, err[:200]))
        # Fake tools show that the fallback calls them.
        fake = os.path.join(rows.work_dir, "fake-tools")
        os.makedirs(fake, exist_ok=True)
        copied = os.path.join(rows.work_dir, "copied.txt")
        with open(os.path.join(fake, "wl-paste"), "w") as f:
            f.write("#!/bin/sh\nprintf fallback\n")
        with open(os.path.join(fake, "wl-copy"), "w") as f:
            f.write("#!/bin/sh\nexec /bin/cat > '%s'\n" % copied)
        for name in ("wl-paste", "wl-copy"):
            os.chmod(os.path.join(fake, name), 0o755)
        rows.own(rows.work_dir)
        before = set(rows.program_owners())
        code, _, err = rows.quillory(weston.name, ["-wu"], path=fake)
        # The owner a -wu starts before it knows the compositor's protocols
        # goes once the run has fallen back to the tools.
        started = set(rows.program_owners()) - before
        with open(copied, "rb") if os.path.exists(copied) else open(os.devnull, "rb") as f:
            got = f.read()
        fail("no data-control: wl-paste and wl-copy are used", code == 0 and got == b"FALLBACK"
             and rows.wait_gone(started, 2.0),
             "exit %r, copied %r, owners %r, %r" % (code, got, started, err[:200]))
    finally:
        weston.close()


def main():
    parser = e2e_common.common_arguments(__doc__)
    parser.add_argument("--offer-owner", required=True)
    args = parser.parse_args()
    missing = [t for t in ("sway", "wl-copy", "wl-paste") if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed (Debian packages sway and wl-clipboard)" % ", ".join(missing))
        return SKIPPED
    user = run_wayland.test_user()
    runtime_dir = tempfile.mkdtemp(prefix="quillory-wayland-")
    shared_dir = tempfile.mkdtemp(prefix="quillory-wayland-work-")
    os.chmod(shared_dir, 0o755)
    if user is not None:
        os.chown(runtime_dir, user[0], user[1])
    os.chmod(runtime_dir, 0o700)
    program = os.path.join(shared_dir, "quillory")
    offer_owner = os.path.join(shared_dir, "wl_offer_owner")
    shutil.copy2(args.program, program)
    shutil.copy2(args.offer_owner, offer_owner)
    work_dir = os.path.join(shared_dir, "work")
    os.makedirs(work_dir)
    session = run_wayland.Session(user, runtime_dir)
    rows = Rows(session, program, offer_owner, work_dir)
    results = {"passed": 0, "failed": 0}

    def fail(name, ok, detail):
        if ok:
            results["passed"] += 1
            print("ok: %s" % name)
        else:
            results["failed"] += 1
            print("FAILED: %s: %s" % (name, detail))

    sway = run_wayland.Sway(session)
    try:
        sway_rows(rows, sway.name, fail)
    finally:
        rows.drop()
        sway.close()
    try:
        compositor_end_row(rows, session, fail)
        if shutil.which("weston"):
            weston_rows(rows, session, fail)
        else:
            print("skipped the Weston rows: weston is not installed")
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
        shutil.rmtree(shared_dir, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
