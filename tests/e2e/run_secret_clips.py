#!/usr/bin/env python3
"""Secret clips on the real display servers: --sensitive offers the mark that
clipboard histories skip a copy for (x-kde-passwordManagerHint, "secret")
beside the text, which still pastes; --clear N takes the text away N seconds
later, unless another program copied something meanwhile. X11 on the
display in DISPLAY with xclip as the independent reader; Wayland on a
headless sway with wl-paste (skipped where sway is missing)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402
import run_wayland  # noqa: E402

MARK = "x-kde-passwordManagerHint"


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok: %s" % name)
        else:
            self.failed += 1
            print("FAILED: %s: %s" % (name, detail))


def run(argv, env, input_bytes=None, timeout=e2e_common.TOOL_TIMEOUT, **kwargs):
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if input_bytes is not None
                            else subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kwargs)
    try:
        out, err = proc.communicate(input_bytes, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, b"", b"timed out"
    return proc.returncode, out, err


def cleared_in_time(copy, read, seconds=2):
    """Runs the copy with --clear, then reads until the text is gone. Under
    load a read may start late, so the text is expected while the reads come
    before the deadline and gone within a few seconds after it. Returns the
    check's verdict and what it saw."""
    started = time.monotonic()
    code, _, err = copy()
    returned = time.monotonic() - started
    _, before, _ = read()
    before_in_time = time.monotonic() - started < seconds - 0.2
    after = None
    gone = 0
    while time.monotonic() - started < seconds + 6:
        time.sleep(max(0.0, min(0.25, seconds + 0.5 - (time.monotonic() - started))))
        gone, after, _ = read()
        if gone != 0 or after == b"":
            break
    ok = (code == 0 and returned < seconds and (before == b"one-time" or not before_in_time)
          and (gone != 0 or after == b""))
    return ok, "exit %r in %.2f s, before %r, after %r (%r) %r" % (code, returned, before, after,
                                                                 gone, err)


def x11_rows(program, work, results):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "x11-config"),
               XDG_CACHE_HOME=os.path.join(work, "x11-cache"))
    env.pop("WAYLAND_DISPLAY", None)

    def xclip_out(target=None):
        argv = ["xclip", "-selection", "clipboard", "-o"] + (["-t", target] if target else [])
        return run(argv, env)

    code, _, err = run([program, "-t", "hunter2", "--sensitive"], env)
    _, targets, _ = xclip_out("TARGETS")
    _, mark, _ = xclip_out(MARK)
    _, text, _ = xclip_out("UTF8_STRING")
    results.check("X11 --sensitive: the mark beside the text", code == 0 and
                  MARK.encode() in targets.split() and mark == b"secret" and text == b"hunter2",
                  "exit %r, targets %r, mark %r, text %r, %r" % (code, targets, mark, text, err))
    code, _, _ = run([program, "-t", "plain"], env)
    _, targets, _ = xclip_out("TARGETS")
    results.check("X11 without --sensitive: no mark", code == 0 and MARK.encode() not in targets)

    ok, detail = cleared_in_time(lambda: run([program, "-t", "one-time", "--clear", "2"], env),
                                 xclip_out)
    results.check("X11 --clear 2: the text is gone after 2 s, the run did not wait", ok, detail)

    code, _, _ = run([program, "-t", "one-time", "--clear", "2"], env)
    keeper = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    keeper.communicate(b"theirs")
    time.sleep(3.0)
    _, after, _ = xclip_out()
    results.check("X11 --clear 2: a copy made meanwhile stays", code == 0 and after == b"theirs",
                  "exit %r, after %r" % (code, after))


def wayland_rows(program, results):
    if shutil.which("sway") is None or shutil.which("wl-paste") is None:
        print("skipped the Wayland rows: sway or wl-clipboard is missing")
        return
    user = run_wayland.test_user()
    runtime = tempfile.mkdtemp(prefix="quillory-secret-")
    shared = tempfile.mkdtemp(prefix="quillory-secret-work-")
    os.chmod(shared, 0o755)
    if user is not None:
        os.chown(runtime, user[0], user[1])
        os.chown(shared, user[0], user[1])
    os.chmod(runtime, 0o700)
    copy = os.path.join(shared, "quillory")
    shutil.copy2(program, copy)
    session = run_wayland.Session(user, runtime)
    sway = run_wayland.Sway(session)
    env = dict(session.env, XDG_CONFIG_HOME=os.path.join(shared, "config"),
               XDG_CACHE_HOME=os.path.join(shared, "cache"))
    program_env = dict(env, PATH="/nonexistent")

    def as_user(argv, environment, input_bytes=None):
        return run(argv, environment, input_bytes, **session.user_arguments())

    try:
        code, _, err = as_user([copy, "-t", "hunter2", "--sensitive"], program_env)
        _, types, _ = as_user(["wl-paste", "--list-types"], env)
        _, mark, _ = as_user(["wl-paste", "-n", "--type", MARK], env)
        _, text, _ = as_user(["wl-paste", "-n"], env)
        results.check("Wayland --sensitive: the mark beside the text", code == 0 and
                      MARK.encode() in types.split() and mark == b"secret" and text == b"hunter2",
                      "exit %r, types %r, mark %r, text %r, %r" % (code, types, mark, text, err))

        ok, detail = cleared_in_time(
            lambda: as_user([copy, "-t", "one-time", "--clear", "2"], program_env),
            lambda: as_user(["wl-paste", "-n"], env))
        results.check("Wayland --clear 2: the text is gone after 2 s, the run did not wait", ok,
                      detail)

        code, _, _ = as_user([copy, "-t", "one-time", "--clear", "2"], program_env)
        # wl-copy's server keeps the streams it was given: none of ours.
        subprocess.run(["wl-copy", "theirs"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=e2e_common.TOOL_TIMEOUT, **session.user_arguments())
        time.sleep(3.0)
        _, after, _ = as_user(["wl-paste", "-n"], env)
        results.check("Wayland --clear 2: a copy made meanwhile stays", code == 0 and after == b"theirs",
                      "exit %r, after %r" % (code, after))
    finally:
        sway.close()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(shared, ignore_errors=True)


def main():
    parser = e2e_common.common_arguments(__doc__)
    args = parser.parse_args()
    work = e2e_common.work_dir_of(args)
    results = Results()
    if os.environ.get("DISPLAY") and shutil.which("xclip"):
        x11_rows(args.program, work, results)
    else:
        print("skipped the X11 rows: no DISPLAY or no xclip")
    wayland_rows(args.program, results)
    print("%d passed, %d failed" % (results.passed, results.failed))
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
