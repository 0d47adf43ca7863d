"""What both end-to-end runners share: a private X display, the clipboard as
xclip sees it, and the loop that runs the case table and checks each row.

A runner supplies `launch(case, env)`, which starts the program for a row and
returns a Popen, and `watch_message(proc)`, which waits for the program while
looking for its message box and returns (exit code, message shown or None).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import cases as table

TOOL_TIMEOUT = 10  # seconds for one xclip call; a stopped owner would hang it


class XDisplay:
    """An Xvfb server on a display number it picks itself (-displayfd)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not report its display")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        # The first clients of a server that has only just started can still
        # be turned away on a loaded machine: wait until one gets in.
        while subprocess.run(["xdpyinfo", "-display", self.name], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("Xvfb does not accept clients")
            time.sleep(0.05)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Clipboard:
    """Sets the CLIPBOARD selection before a run and reads it after.

    A text is served by a foreground xclip of our own, which exits when
    another client takes the selection: so whether the program wrote the
    clipboard shows even when it wrote back the same text.
    """

    def __init__(self, env, clip_owner):
        self.env = env
        self.clip_owner = clip_owner
        self.owner = None

    def _drop_owner(self):
        if self.owner is not None:
            if self.owner.poll() is None:
                self.owner.kill()
            self.owner.wait()
            self.owner = None

    def _own_text(self, text):
        self.owner = subprocess.Popen(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        self.owner.stdin.write(text.encode("utf-8"))
        self.owner.stdin.close()

    def _own_with_helper(self, argument):
        # A loaded machine can turn a new client away now and then: try again.
        complaint = b""
        for _ in range(3):
            self.owner = subprocess.Popen([self.clip_owner, argument], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          env=self.env)
            if self.owner.stdout.readline().strip() == b"ready":
                self.owner.stdout.close()
                self.owner.stderr.close()
                return
            self.owner.kill()
            complaint = self.owner.stderr.read()
            self.owner.wait()
            self.owner = None
            time.sleep(0.2)
        raise RuntimeError("x_clip_owner did not take the clipboard: %s" %
                           complaint.decode(errors="replace").strip())

    def set(self, state, stoppable=False):
        """stoppable: served by an owner that can be stopped and resumed."""
        self._drop_owner()
        if state == table.NON_TEXT:
            self._own_with_helper("--image")
            return
        if stoppable:
            self._own_with_helper(state)
            return
        # An owner that exits leaves the selection without one.
        text = "<nothing>" if state == table.NO_OWNER else state
        for attempt in range(3):
            self._own_text(text)
            if self._wait_for(text, give_up_if_owner_exits=attempt < 2):
                break
        if state == table.NO_OWNER:
            self._drop_owner()
            self._wait_for(table.NO_OWNER)

    def _wait_for(self, expected, give_up_if_owner_exits=False):
        """False when our owner exited before serving the text (and we may try again)."""
        deadline = time.monotonic() + TOOL_TIMEOUT
        while self.read() != expected:
            if give_up_if_owner_exits and self.owner is not None and self.owner.poll() is not None:
                self.owner = None
                return False
            if time.monotonic() > deadline:
                raise RuntimeError("the clipboard did not take the state %r" % expected[:40])
            time.sleep(0.02)
        return True

    def read(self):
        """The clipboard's text, or NO_OWNER when nothing serves text."""
        try:
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], stdin=subprocess.DEVNULL,
                                  capture_output=True, env=self.env, timeout=TOOL_TIMEOUT)
        except subprocess.TimeoutExpired:
            return "<xclip -o timed out>"
        if done.returncode != 0:
            return table.NO_OWNER
        return done.stdout.decode("utf-8", errors="replace")

    def owner_alive(self):
        """Whether the owner we set up still holds the selection."""
        if self.owner is None:
            return None
        try:
            self.owner.wait(timeout=0.2)
        except subprocess.TimeoutExpired:
            return True
        return False

    def pause_owner(self, paused):
        os.kill(self.owner.pid, signal.SIGSTOP if paused else signal.SIGCONT)

    def close(self):
        self._drop_owner()


def build_clip_owner(source_dir, work_dir):
    """The Wine build has no native compiler set up: compile the helper here."""
    target = os.path.join(work_dir, "x_clip_owner")
    source = os.path.join(source_dir, "x_clip_owner.cpp")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        compiler = shutil.which("c++") or shutil.which("g++")
        subprocess.run([compiler, "-std=c++17", "-O1", "-o", target, source, "-lX11"], check=True)
    return target


def shorten(text, limit=60):
    if len(text) <= limit:
        return repr(text)
    return "%r...(%d chars)" % (text[:limit], len(text))


def check_row(case, clipboard, exit_code, message):
    """The ways the row failed, empty when it passed."""
    faults = []
    if exit_code != case.exit_code:
        faults.append("exit code %s, expected %d" % (exit_code, case.exit_code))
    if case.message is None and message is not None:
        faults.append("unexpected message %s" % shorten(message))
    elif case.message is not None and message is None:
        faults.append("no message box shown")
    elif case.message is not None and message is not True and case.message not in message:
        faults.append("message %s, expected %s" % (shorten(message), shorten(case.message)))

    after = clipboard.read()
    alive = clipboard.owner_alive()
    if case.after == table.UNCHANGED:
        # Text readers find nothing on a clipboard that holds only an image.
        expected = table.NO_OWNER if case.before == table.NON_TEXT else case.before
        if alive is False:
            faults.append("the clipboard was written")
    else:
        expected = case.after
        if alive is True:
            faults.append("the clipboard was not written")
    if after != expected:
        faults.append("clipboard %s, expected %s" % (shorten(after), shorten(expected)))
    return faults


def run_table(runner_name, launch, watch_message, clipboard, only_filter=None, hold=None):
    """Runs every row meant for this runner; returns the process exit code."""
    rows = [c for c in table.CASES if c.only in (None, runner_name)]
    if only_filter:
        rows = [c for c in rows if only_filter in c.name]
    failed = 0
    for case in rows:
        started = time.monotonic()
        try:
            clipboard.set(case.before, stoppable=case.stop_owner)
            holder = hold(case) if hold is not None and case.hold_ms else None
            if case.stop_owner:
                clipboard.pause_owner(True)
            try:
                proc = launch(case)
                exit_code, message = watch_message(proc)
            finally:
                if case.stop_owner:
                    clipboard.pause_owner(False)
            if holder is not None:
                holder.wait(timeout=30)
            faults = check_row(case, clipboard, exit_code, message)
        except Exception as error:  # a broken row must not hide the others
            faults = ["runner error: %s" % error]
        took = time.monotonic() - started
        if faults:
            failed += 1
            print("FAIL  %-66s %.2fs" % (case.name, took))
            for fault in faults:
                print("        " + fault)
        else:
            print("ok    %-66s %.2fs" % (case.name, took))
        sys.stdout.flush()
    print("%d of %d rows failed" % (failed, len(rows)) if failed else "all %d rows passed" % len(rows))
    return 1 if failed else 0


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True, help="the program under test")
    parser.add_argument("--work-dir", default=None, help="where the runner keeps its files")
    parser.add_argument("--only", default=None, help="run only the rows whose name contains this")
    return parser


def work_dir_of(args):
    if args.work_dir:
        os.makedirs(args.work_dir, exist_ok=True)
        return args.work_dir
    return tempfile.mkdtemp(prefix="quillory-e2e-")
