#!/usr/bin/env python3
"""Runs the end-to-end table against Quillory.exe under Wine on a private
Xvfb display. Wine shares the X11 clipboard, so the rows are set and read
with xclip as for the native program; the message box is a real window,
found by its caption and dismissed with Return."""

import glob
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402

WINE_NOT_STARTED = 127

RUN_TIMEOUT = 30


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def command_line_of(case):
    if case.whole_line is not None:
        return case.whole_line
    if case.command_line is not None:
        return "Quillory.exe " + case.command_line
    words = []
    for word in case.args:
        if '"' in word:
            raise ValueError("a word with a double quote has no Windows form: give command_line")
        words.append('"%s"' % word if word == "" or any(c in word for c in " \t\r\n") else word)
    return " ".join(["Quillory.exe"] + words)


class WindowsOwnerClipboard:
    """The rows whose clipboard a Windows program owns (cases.DECLINING_OWNER,
    cases.HUNG_OWNER); every other row goes to the X11 clipboard. Such an owner
    cannot deliver its text, so X11 readers would wait for it: its clipboard is
    looked at from inside Wine, without asking the owner for anything."""

    OWNERS = {e2e_common.table.DECLINING_OWNER: "decline", e2e_common.table.HUNG_OWNER: "hang"}

    def __init__(self, x11, env, owner_program):
        self.x11 = x11
        self.env = env
        self.owner_program = owner_program
        self.owner = None
        self.window = None
        self.state = None

    def _drop_owner(self):
        if self.owner is not None:
            self.owner.kill()
            self.owner.wait()
            self.owner = None

    def _show(self):
        done = subprocess.run(["wine", self.owner_program, "show"], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=e2e_common.TOOL_TIMEOUT)
        return "\n".join(done.stdout.decode("utf-8", errors="replace").splitlines())

    def set(self, state, stoppable=False):
        # A hung owner would hold up whoever takes the clipboard next.
        self._drop_owner()
        self.state = state
        if state not in self.OWNERS:
            self.x11.set(state, stoppable)
            if state == e2e_common.table.NO_OWNER:
                # Wine keeps listing the text of an X11 owner that has gone,
                # and a run treats text it cannot fetch as out of reach.
                subprocess.run(["wine", self.owner_program, "clear"], env=self.env, check=True,
                               timeout=e2e_common.TOOL_TIMEOUT, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return
        self.owner = subprocess.Popen(["wine", self.owner_program, self.OWNERS[state]], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
        line = self.owner.stdout.readline().decode().split()
        self.owner.stdout.close()
        if len(line) != 2 or line[0] != "ready":
            raise RuntimeError("clipboard_owner did not take the clipboard")
        self.window = line[1]
        self.shown = None

    def read(self):
        if self.state not in self.OWNERS:
            return self.x11.read()
        # (Opening the clipboard of a hung owner takes Wine 5 s: look once.)
        self.shown = self._show()
        lines = self.shown.split("\n")
        # Still the owner's, with its undelivered text and its other data.
        if "CF_UNICODETEXT" in lines and ("owner " + self.window) in lines and \
                any(line.startswith("HTML Format=Version:0.9\\r\\n") and line.endswith("<b>kept</b>")
                    for line in lines):
            return self.state
        return self.shown

    def owner_alive(self):
        if self.state not in self.OWNERS:
            return self.x11.owner_alive()
        return self.owner is not None and self.owner.poll() is None and \
            ("owner " + self.window) in (self.shown or "")

    def pause_owner(self, paused):
        self.x11.pause_owner(paused)

    def close(self):
        self._drop_owner()
        self.x11.close()


def main():
    parser = e2e_common.common_arguments(__doc__)
    parser.add_argument("--launcher", required=True, help="win_launcher.exe")
    parser.add_argument("--helpers", required=True, help="folder of clipboard_keeper.exe and clipboard_holder.exe")
    parser.add_argument("--box-reader", required=True, help="box_reader.exe")
    parser.add_argument("--emulator", required=True, help="cmake/wine-emulator.sh")
    parser.add_argument("--clip-owner", default=None, help="x_clip_owner, built when not given")
    args = parser.parse_args()
    work_dir = e2e_common.work_dir_of(args)
    here = os.path.dirname(os.path.abspath(__file__))
    clip_owner = args.clip_owner or e2e_common.build_clip_owner(here, work_dir)
    prefix = os.path.join(work_dir, "wineprefix")

    display = e2e_common.XDisplay()
    env = dict(os.environ, DISPLAY=display.name, WINEPREFIX=prefix, LC_ALL="C.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=d"
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # A private session whose desktop process serves this display's clipboard.
    subprocess.run([args.emulator, "--prefix=" + prefix, "--stop"], env=env, **quiet)
    subprocess.run([args.emulator, "--prefix=" + prefix, "--start"], env=env, check=True, **quiet)
    keeper = subprocess.Popen(["wine", os.path.join(args.helpers, "clipboard_keeper.exe")], env=env, **quiet)
    owner_program = os.path.join(args.helpers, "clipboard_owner.exe")
    clipboard = WindowsOwnerClipboard(e2e_common.Clipboard(env, clip_owner), env, owner_program)

    def copy_when_read(text, read_done, resume):
        """Copies text once the program has read the clipboard, then lets it go on."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while not os.path.exists(read_done) and time.monotonic() < deadline:
            time.sleep(0.02)
        subprocess.run(["wine", owner_program, "set", text], env=env, timeout=e2e_common.TOOL_TIMEOUT,
                       **quiet)
        open(resume, "w").close()

    # The profile lives beside the program file: every row runs its own copy.
    program_folder = os.path.join(work_dir, "program")
    roaming = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming"))
    roaming = [folder for folder in roaming if os.sep + "Public" + os.sep not in folder]
    if not roaming:
        raise RuntimeError("the Wine prefix has no AppData\\Roaming folder")
    places = {e2e_common.table.PROFILE: program_folder,
              e2e_common.table.APPDATA: os.path.join(roaming[0], "Quillory"),
              e2e_common.table.ROW: windows_path(os.path.join(work_dir, "row"))}

    def program_of_row(program):
        os.makedirs(program_folder, exist_ok=True)
        copy = os.path.join(program_folder, "Quillory.exe")
        if not os.path.exists(copy):
            try:
                os.link(program, copy)
            except OSError:
                shutil.copyfile(program, copy)
        return windows_path(copy)

    def set_writable(folder, writable):
        """Root writes any folder whatever its mode; an immutable one refuses it too."""
        done = subprocess.run(["chattr", "-i" if writable else "+i", folder], capture_output=True)
        if done.returncode != 0:
            raise e2e_common.SkipRow("chattr cannot make the program folder unwritable here: %s"
                                     % done.stderr.decode(errors="replace").strip())

    def launch(case, row):
        if not case.unwritable_program_folder:
            return launch_program(case, row)
        program_of_row(args.program)  # the copy is made while the folder still takes it
        set_writable(program_folder, False)
        try:
            proc = launch_program(case, row)
        except BaseException:
            set_writable(program_folder, True)
            raise
        proc.unwritable_folder = program_folder
        return proc

    def launch_program(case, row):
        run_env = dict(env, QUILLORY_LAUNCH_COMMAND_LINE=command_line_of(case))
        program = args.program
        if case.copy_during_run is not None:
            # The test build that pauses after its read, until told to go on.
            program = os.path.join(args.helpers, "quillory_pausing.exe")
            read_done = os.path.join(work_dir, "read-done")
            resume = os.path.join(work_dir, "resume")
            for marker in (read_done, resume):
                if os.path.exists(marker):
                    os.remove(marker)
            run_env.update(QUILLORY_TEST_READ_DONE=windows_path(read_done),
                           QUILLORY_TEST_RESUME=windows_path(resume))
            threading.Thread(target=copy_when_read, args=(case.copy_during_run, read_done, resume),
                             daemon=True).start()
        if case.stdin is None and case.stdout is None and not case.stdout_has:
            return subprocess.Popen(["wine", args.launcher, program_of_row(program)],
                                    env=run_env, cwd=row.folder, **quiet)
        # The launcher hands its own standard handles on, as a shell redirecting them would.
        run_env["QUILLORY_LAUNCH_STD_HANDLES"] = "1"
        with open(row.stdin_path, "rb") as stdin_file, open(row.stdout_path, "wb") as stdout_file, \
                open(row.stderr_path, "wb") as stderr_file:
            proc = subprocess.Popen(["wine", args.launcher, program_of_row(program)],
                                    env=run_env, cwd=row.folder, stdin=stdin_file,
                                    stdout=stdout_file, stderr=stderr_file)
        proc.row = row
        return proc

    def find_box():
        done = subprocess.run(["xdotool", "search", "--name", "^Quillory$"], env=env,
                              capture_output=True, timeout=e2e_common.TOOL_TIMEOUT)
        return done.stdout.decode().split()

    def watch_message(proc):
        try:
            return watch_program(proc)
        finally:
            if getattr(proc, "unwritable_folder", None):
                set_writable(proc.unwritable_folder, True)

    def watch_program(proc):
        shown = None
        deadline = time.monotonic() + RUN_TIMEOUT
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                return "timeout", shown, None
            for window in find_box():
                # X11 shows only the caption; the text is read from inside Wine.
                text = subprocess.run(["wine", args.box_reader], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=e2e_common.TOOL_TIMEOUT)
                shown = text.stdout.decode("utf-8", errors="replace") if text.returncode == 0 else True
                subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env,
                               timeout=e2e_common.TOOL_TIMEOUT, **quiet)
            time.sleep(0.05)
        # With its standard handles redirected the program prints its lines.
        row = getattr(proc, "row", None)
        return proc.returncode, shown, row.stderr_lines() if row is not None else None

    def hold(case):
        holder = subprocess.Popen(["wine", os.path.join(args.helpers, "clipboard_holder.exe"),
                                   str(case.hold_ms)], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The holder says when it has the clipboard open.
        holder.stdout.readline()
        holder.stdout.close()
        return holder

    try:
        # Wine's loader ends with 127 when a start fails on a busy machine,
        # before any code of ours has run: such a row is run again.
        return e2e_common.run_table("wine", launch, watch_message, clipboard, work_dir, places,
                                    args.only, hold, counted_errors=True,
                                    not_started=WINE_NOT_STARTED)
    finally:
        clipboard.close()
        keeper.kill()
        keeper.wait()
        subprocess.run([args.emulator, "--prefix=" + prefix, "--stop"], env=env, **quiet)
        display.close()


if __name__ == "__main__":
    sys.exit(main())
