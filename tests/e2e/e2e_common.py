"""What both end-to-end runners share: a private X display, the clipboard as
xclip sees it, and the loop that runs the case table and checks each row.

A runner supplies `launch(case, row)`, which starts the program for a row in
the row's folder (a `Row`) and returns a Popen, and `watch_message(proc)`,
which waits for the program while looking for its message box and returns
(exit code, message shown or None, "quillory: " lines or None where the
program has none to show).
"""

import argparse
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import cases as table

TOOL_TIMEOUT = 10  # seconds for one xclip call; a stopped owner would hang it


def stop_server(proc):
    """Ends a display server the runner started, by force if it lingers."""
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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
        stop_server(self.proc)


class OwnedClipboard:
    """What the runners' clipboards share: the owner process that serves the
    state set before a run, which shows whether the run wrote the clipboard."""

    def __init__(self):
        self.owner = None

    def _drop_owner(self):
        if self.owner is not None:
            if self.owner.poll() is None:
                os.kill(self.owner.pid, signal.SIGCONT)
                self.owner.kill()
            self.owner.wait()
            self.owner = None

    def owner_alive(self):
        """Whether the owner we set up still holds the selection."""
        if self.owner is None:
            return None
        try:
            self.owner.wait(timeout=0.2)
        except subprocess.TimeoutExpired:
            return True
        return False

    def set_primary(self, text):
        """Puts text in the PRIMARY selection, served by a process of its own
        (ended with the clipboard's owner), and waits until it reads back."""
        self._drop_primary()
        self.primary_owner = self._serve_primary(text)
        deadline = time.monotonic() + TOOL_TIMEOUT
        while self.read_primary() != text:
            if time.monotonic() > deadline:
                raise RuntimeError("PRIMARY did not take the text %r" % text[:40])
            time.sleep(0.02)

    def _drop_primary(self):
        owner = getattr(self, "primary_owner", None)
        if owner is not None:
            if owner.poll() is None:
                owner.kill()
            owner.wait()
            self.primary_owner = None

    def pause_owner(self, paused):
        os.kill(self.owner.pid, signal.SIGSTOP if paused else signal.SIGCONT)

    def close(self):
        self._drop_owner()
        self._drop_primary()


def launch_native(program, env, case, row, stderr_path, **popen_arguments):
    """Starts the native program for a row, its standard streams from and to
    files, not pipes: a clipboard server the program leaves behind could hold
    a pipe open for ever."""
    stderr_file = open(stderr_path, "wb")
    stdin_file = open(row.stdin_path, "rb")
    closed = case.stdout_to == "closed"
    if case.stdout_to == "pipe":
        stdout_file = subprocess.PIPE
    elif case.stdout_to == "broken":
        # A pipe whose reader has already gone: the first write meets EPIPE.
        reader, writer = os.pipe()
        os.close(reader)
        stdout_file = os.fdopen(writer, "wb")
    else:
        stdout_file = open("/dev/full" if case.stdout_to == "full" else row.stdout_path, "wb")
    proc = subprocess.Popen([os.path.abspath(program)] + case.args, env=env, cwd=row.folder,
                            stdin=stdin_file, stdout=stdout_file, stderr=stderr_file,
                            preexec_fn=(lambda: os.close(1)) if closed else None, **popen_arguments)
    for opened in (stderr_file, stdin_file, stdout_file):
        if opened is not subprocess.PIPE:
            opened.close()
    proc.interrupt = case.interrupt
    proc.desktop = [("%s=%s" % (name, env[name])).encode() for name in DESKTOP_VARIABLES if name in env]
    return proc


# What tells one test desktop from another in a process's environment.
DESKTOP_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")


def reading_tools(desktop):
    """The clipboard tools still reading the selection of the desktop (its
    DESKTOP_VARIABLES entries): a run that is over leaves none behind."""
    found = []
    if not any(entry.startswith((b"DISPLAY=", b"WAYLAND_DISPLAY=")) for entry in desktop):
        return found  # a run without a display reaches no clipboard
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline_file:
                words = cmdline_file.read().split(b"\0")
            with open("/proc/%s/environ" % pid, "rb") as environ_file:
                environment = environ_file.read().split(b"\0")
        except OSError:
            continue
        name = os.path.basename(words[0])
        reading = name == b"wl-paste" or (name in (b"xclip", b"xsel") and
                                          (b"-o" in words or b"--output" in words))
        if reading and all(entry in environment for entry in desktop):
            found.append((int(pid), b" ".join(words).decode(errors="replace").strip()))
    return found


def watch_stderr(proc, stderr_path, timeout):
    """watch_message for the native program, whose message is text on stderr.
    A clipboard tool the run left running is one more of the error lines."""
    if proc.interrupt is not None:
        time.sleep(0.5)
        proc.send_signal(proc.interrupt)
    try:
        exit_code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        exit_code = "timeout"
    if proc.stdout is not None:
        # A process the program left behind must not hold its output open.
        ready, _, _ = select.select([proc.stdout], [], [], 1.0)
        if not ready or proc.stdout.read(65536):
            exit_code = "%s, and its standard output still open a second later" % exit_code
        proc.stdout.close()
    with open(stderr_path, "rb") as stderr_file:
        errors, shown = failure_lines(stderr_file.read().decode("utf-8", errors="replace"))
    # Looked for before a stopped owner resumes and lets such a tool finish.
    for pid, command in reading_tools(proc.desktop):
        errors.append("clipboard tool left running: %s" % command)
        os.kill(pid, signal.SIGKILL)
    return exit_code, shown or None, errors


class Clipboard(OwnedClipboard):
    """Sets the CLIPBOARD selection before a run and reads it after.

    A text is served by a foreground xclip of our own, which exits when
    another client takes the selection: so whether the program wrote the
    clipboard shows even when it wrote back the same text.
    """

    def __init__(self, env, clip_owner):
        super().__init__()
        self.env = env
        self.clip_owner = clip_owner

    def _own_text(self, text):
        self.owner = subprocess.Popen(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        self.owner.stdin.write(text.encode("utf-8"))
        self.owner.stdin.close()

    def _own_with_helper(self, *arguments):
        # A loaded machine can turn a new client away now and then: try again.
        complaint = b""
        for _ in range(3):
            self.owner = subprocess.Popen([self.clip_owner, *arguments], stdin=subprocess.DEVNULL,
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
        offer = table.offer_of(state)
        if offer is not None:
            self._own_with_helper("--target", *offer)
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
        # A request that reached an owner on its way out is never answered:
        # such a read is given up soon and asked again.
        while self.read(timeout=2) != expected:
            if give_up_if_owner_exits and self.owner is not None and self.owner.poll() is not None:
                self.owner = None
                return False
            if time.monotonic() > deadline:
                raise RuntimeError("the clipboard did not take the state %r" % expected[:40])
            time.sleep(0.02)
        return True

    def _serve_primary(self, text):
        owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "primary"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=self.env)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        return owner

    def read_primary(self):
        return self.read(selection="primary")

    def read(self, timeout=TOOL_TIMEOUT, selection="clipboard"):
        """The clipboard's text, or NO_OWNER when nothing serves text."""
        try:
            done = subprocess.run(["xclip", "-o", "-selection", selection], stdin=subprocess.DEVNULL,
                                  capture_output=True, env=self.env, timeout=timeout)
        except subprocess.TimeoutExpired:
            return "<xclip -o timed out>"
        if done.returncode != 0:
            return table.NO_OWNER
        return done.stdout.decode("utf-8", errors="replace")



def build_clip_owner(source_dir, work_dir):
    """The Wine build has no native compiler set up: compile the helper here."""
    target = os.path.join(work_dir, "x_clip_owner")
    source = os.path.join(source_dir, "x_clip_owner.cpp")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        compiler = shutil.which("c++") or shutil.which("g++")
        subprocess.run([compiler, "-std=c++17", "-O1", "-o", target, source, "-lX11"], check=True)
    return target


class Row:
    """The folder a row runs in, with its files, and where its standard streams go.

    `places` maps cases.PROFILE and cases.APPDATA to the folders a runner gives them; both
    are emptied for every row, so that every row starts without a profile."""

    def __init__(self, work_dir, case, places):
        self.folder = os.path.join(work_dir, "row")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.places = places
        for prefix in (table.PROFILE, table.APPDATA):
            shutil.rmtree(places[prefix], ignore_errors=True)
        for name, content in case.files.items():
            path = self.path(name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(content, table.Link):
                os.symlink(self.path(content.target), path)
                continue
            with open(path, "wb") as new_file:
                new_file.write(self.spelled(content))
        for name, mode in case.modes.items():
            os.chmod(self.path(name), mode)
        self.stdin_path = os.path.join(work_dir, "stdin.bin")
        with open(self.stdin_path, "wb") as stdin_file:
            stdin_file.write(case.stdin or b"")
        self.stdout_path = os.path.join(work_dir, "stdout.bin")
        self.stderr_path = os.path.join(work_dir, "stderr.bin")
        for path in (self.stdout_path, self.stderr_path):
            with open(path, "wb"):
                pass

    def spelled(self, content):
        """content with cases.ROW replaced by the row folder as the program spells paths."""
        return content.replace(table.ROW.encode(), self.places[table.ROW].encode())

    def spelled_line(self, line):
        """An expected message line with the row's folder prefixes as the program names the files."""
        for prefix in (table.PROFILE, table.APPDATA):
            line = line.replace(prefix, self.places[prefix] + "/")
        return line

    def path(self, name):
        for prefix in (table.PROFILE, table.APPDATA):
            folder = self.places[prefix]
            if name.startswith(prefix):
                return os.path.join(folder, name[len(prefix):])
        return os.path.join(self.folder, name)

    def stdout(self):
        with open(self.stdout_path, "rb") as stdout_file:
            return stdout_file.read()

    def stderr_lines(self):
        with open(self.stderr_path, "rb") as stderr_file:
            return stderr_file.read().decode("utf-8", errors="replace").splitlines()

    def file(self, name):
        path = self.path(name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as existing:
            return existing.read()

    def is_link(self, name):
        return os.path.islink(self.path(name))


def failure_lines(stderr_text):
    """Splits the program's standard error into its "quillory: " lines and the rest."""
    lines, rest = [], []
    for line in stderr_text.splitlines():
        if line.startswith("quillory: "):
            lines.append(line[len("quillory: "):])
        else:
            rest.append(line)
    return lines, "\n".join(rest).strip()


def shorten(text, limit=60):
    if len(text) <= limit:
        return repr(text)
    return "%r...(%d chars)" % (text[:limit], len(text))


def check_streams_and_files(case, row, errors, counted):
    """counted: the program's lines carry the system's own words (the Windows
    program's), so only their number is checked."""
    faults = []
    if case.stdout is not None or case.stdout_has:
        printed = row.stdout()
        if case.stdout is not None and printed != case.stdout:
            faults.append("standard output %s, expected %s" % (shorten(printed), shorten(case.stdout)))
        for piece in case.stdout_has:
            if piece not in printed:
                faults.append("standard output %s lacks %r" % (shorten(printed), piece))
    expected_errors = case.errors
    if counted and expected_errors is not None and errors is not None:
        if len(errors) != len(expected_errors):
            faults.append("standard error lines %r, expected as many as %r" % (errors, expected_errors))
        expected_errors = None
    if expected_errors:
        expected_errors = [row.spelled_line(line) for line in expected_errors]
    if expected_errors is not None and errors is not None and errors != expected_errors:
        faults.append("standard error lines %r, expected %r" % (errors, expected_errors))
    for name, expected in case.files_after.items():
        if isinstance(expected, table.Link):
            if not row.is_link(name):
                faults.append("%s is no longer a link" % name)
            continue
        found = row.file(name)
        if expected is not None:
            expected = row.spelled(expected)
        if found != expected:
            faults.append("file %s holds %s, expected %s" % (
                name, "nothing" if found is None else shorten(found),
                "no file" if expected is None else shorten(expected)))
    for name, expected in case.modes_after.items():
        path = row.path(name)
        found = stat.S_IMODE(os.stat(path).st_mode) if os.path.exists(path) else None
        if found != expected:
            faults.append("file %s has mode %s, expected %o" % (
                name, "none" if found is None else "%o" % found, expected))
    return faults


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
        no_utf8 = case.before == table.NON_TEXT or table.offer_of(case.before) is not None
        expected = table.NO_OWNER if no_utf8 else case.before
        if alive is False:
            faults.append("the clipboard was written")
    else:
        expected = case.after
        if alive is True:
            faults.append("the clipboard was not written")
    if after != expected:
        faults.append("clipboard %s, expected %s" % (shorten(after), shorten(expected)))
    return faults


class SkipRow(Exception):
    """A row this machine cannot run; the runner says why and goes on."""


def run_table(runner_name, launch, watch_message, clipboard, work_dir, places, only_filter=None,
              hold=None, counted_errors=False, not_started=None):
    """Runs every row meant for this runner; returns the process exit code.
    A row whose run ends with the exit code not_started (the runner's own
    word that the program never ran) is run once more."""
    # The Wayland runner runs the native program, on another display.
    rows = [c for c in table.CASES if c.only in (None, runner_name) or
            (runner_name == "wayland" and c.only == "native" and not c.x11_only)]
    if only_filter:
        rows = [c for c in rows if only_filter in c.name]
    failed = 0
    for case in rows:
        for _ in range(2):
            faults, took, exit_code = run_row(case, launch, watch_message, clipboard, work_dir,
                                              places, hold, counted_errors)
            if not_started is None or exit_code != not_started:
                break
            print("again %-66s (the program did not start)" % case.name)
        if faults is None:
            continue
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


def run_row(case, launch, watch_message, clipboard, work_dir, places, hold, counted_errors):
    """(faults, seconds, exit code) of one row; faults None for a skipped row."""
    started = time.monotonic()
    exit_code = None
    try:
        clipboard.set(case.before, stoppable=case.stop_owner)
        if case.primary_before is not None:
            clipboard.set_primary(case.primary_before)
        holder = hold(case) if hold is not None and case.hold_ms else None
        if case.stop_owner:
            clipboard.pause_owner(True)
        row = Row(work_dir, case, places)
        try:
            launched = time.monotonic()
            proc = launch(case, row)
            exit_code, message, errors = watch_message(proc)
            ran = time.monotonic() - launched
        finally:
            if case.stop_owner:
                clipboard.pause_owner(False)
        if holder is not None:
            holder.wait(timeout=30)
        faults = check_row(case, clipboard, exit_code, message)
        if case.primary_after is not None and clipboard.read_primary() != case.primary_after:
            faults.append("PRIMARY %s, expected %s" % (shorten(clipboard.read_primary()),
                                                      shorten(case.primary_after)))
        faults += check_streams_and_files(case, row, errors, counted_errors)
        if case.max_seconds is not None and ran > case.max_seconds:
            faults.append("the run took %.2fs, more than %.1fs" % (ran, case.max_seconds))
    except SkipRow as reason:
        print("skip  %-66s %s" % (case.name, reason))
        return None, 0.0, None
    except Exception as error:  # a broken row must not hide the others
        faults = ["runner error: %s" % error]
    return faults, time.monotonic() - started, exit_code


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
