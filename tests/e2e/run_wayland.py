#!/usr/bin/env python3
"""Runs the end-to-end table against the native program on a real Wayland
display: a headless sway, whose clipboard the program and the runner's own
tools (wl-copy and wl-paste, never on the program's PATH) reach through the
data-control protocol. Sway refuses to run as root, so when the runner is
root, sway, the tools and the program run as an unprivileged user made for
the tests. Exits 77 (skipped) where sway or wl-clipboard is missing."""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases as table  # noqa: E402
import e2e_common  # noqa: E402

RUN_TIMEOUT = 20
SKIPPED = 77
TEST_USER = "quillory-test"


def test_user():
    """(uid, gid) to run as, or None to stay as we are."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        TEST_USER], check=True, stdin=subprocess.DEVNULL)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


class Session:
    """Runs programs as the test user, in the Wayland session's environment."""

    def __init__(self, user, runtime_dir):
        self.user = user
        self.env = {"HOME": runtime_dir, "XDG_RUNTIME_DIR": runtime_dir, "PATH": "/usr/bin:/bin",
                    "LANG": "C.UTF-8"}

    def user_arguments(self):
        if self.user is None:
            return {}
        return dict(user=self.user[0], group=self.user[1], extra_groups=[])

    def popen(self, argv, env=None, **kwargs):
        kwargs.update(self.user_arguments())
        return subprocess.Popen(argv, env=env or self.env, **kwargs)

    def run(self, argv, input_bytes=None, timeout=e2e_common.TOOL_TIMEOUT):
        proc = self.popen(argv, stdin=subprocess.PIPE if input_bytes is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(input_bytes, timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return None, b"", b""
        return proc.returncode, out, err


class Sway:
    def __init__(self, session):
        config = os.path.join(session.env["XDG_RUNTIME_DIR"], "sway.config")
        with open(config, "w") as f:
            f.write("")  # nothing: no bar, no keys
        env = dict(session.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        runtime = session.env["XDG_RUNTIME_DIR"]
        before = set(os.listdir(runtime))
        self.proc = session.popen(["sway", "-c", config], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        self.name = None
        while self.name is None:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("sway did not start a Wayland display")
            for entry in sorted(set(os.listdir(runtime)) - before):
                if entry.startswith("wayland-") and not entry.endswith(".lock"):
                    self.name = entry
            time.sleep(0.05)
        session.env["WAYLAND_DISPLAY"] = self.name

    def close(self):
        e2e_common.stop_server(self.proc)


class WaylandClipboard(e2e_common.OwnedClipboard):
    """The table's clipboard states on the Wayland display, as wl-clipboard
    sets and reads them. A text is served by a wl-copy of our own in the
    foreground, which exits when another client takes the selection."""

    def __init__(self, session):
        super().__init__()
        self.session = session

    def set(self, state, stoppable=False):
        self._drop_owner()
        if state == table.NO_OWNER:
            self.session.run(["wl-copy", "--clear"])
            expected = table.NO_OWNER
            argv, data = None, None
        elif state == table.NON_TEXT:
            argv, data, expected = ["wl-copy", "--foreground", "--type", "image/png"], b"\x89PNG", table.NO_OWNER
        else:
            argv, data, expected = (["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8"],
                                    state.encode("utf-8"), state)
        if argv is not None:
            self.owner = self.session.popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            self.owner.stdin.write(data)
            self.owner.stdin.close()
        deadline = time.monotonic() + e2e_common.TOOL_TIMEOUT
        while self.read() != expected or (state == table.NON_TEXT and not self._offers_image()):
            if time.monotonic() > deadline:
                raise RuntimeError("the clipboard did not take the state %r" % state[:40])
            time.sleep(0.02)

    def _serve_primary(self, text):
        owner = self.session.popen(["wl-copy", "--primary", "--foreground", "--type",
                                    "text/plain;charset=utf-8"], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        return owner

    def read_primary(self):
        code, out, _ = self.session.run(["wl-paste", "--primary", "--no-newline", "--type", "text"])
        return out.decode("utf-8", errors="replace") if code == 0 else table.NO_OWNER

    def _offers_image(self):
        code, out, _ = self.session.run(["wl-paste", "--list-types"])
        return code == 0 and b"image/png" in out

    def read(self):
        code, out, _ = self.session.run(["wl-paste", "--no-newline", "--type", "text"])
        if code is None:
            return "<wl-paste timed out>"
        if code != 0:
            return table.NO_OWNER
        return out.decode("utf-8", errors="replace")


def main():
    parser = e2e_common.common_arguments(__doc__)
    args = parser.parse_args()
    missing = [tool for tool in ("sway", "wl-copy", "wl-paste") if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (Debian packages sway and wl-clipboard)" % ", ".join(missing))
        return SKIPPED

    user = test_user()
    runtime_dir = tempfile.mkdtemp(prefix="quillory-wayland-")
    if user is not None:
        os.chown(runtime_dir, user[0], user[1])
    os.chmod(runtime_dir, 0o700)
    session = Session(user, runtime_dir)
    work_dir = e2e_common.work_dir_of(args)
    program = args.program
    shared_dir = None
    if user is not None:
        # The test user may not enter the build folder (a clone in root's home,
        # mode 0700 on a fresh system): the program and the rows' files live in
        # a folder of their own under the temporary folder.
        shared_dir = tempfile.mkdtemp(prefix="quillory-wayland-work-")
        os.chmod(shared_dir, 0o755)
        program = os.path.join(shared_dir, os.path.basename(args.program))
        shutil.copy2(args.program, program)
        work_dir = os.path.join(shared_dir, "work")
        os.makedirs(work_dir)
    stderr_path = os.path.join(work_dir, "wayland-stderr.txt")
    no_tools_dir = os.path.join(work_dir, "no-tools")
    os.makedirs(no_tools_dir, exist_ok=True)
    sway = Sway(session)
    clipboard = WaylandClipboard(session)
    # Every row's profile lives under the runner's own configuration folder.
    config_home = os.path.join(work_dir, "wayland-config")
    profile_folder = os.path.join(config_home, "Quillory")
    places = {table.PROFILE: profile_folder, table.APPDATA: profile_folder,
              table.ROW: os.path.join(work_dir, "row")}

    def launch(case, row):
        run_env = dict(session.env, XDG_CONFIG_HOME=config_home,
                       XDG_CACHE_HOME=os.path.join(os.path.dirname(config_home), "cache"))
        os.makedirs(config_home, exist_ok=True)
        if case.no_display:
            run_env.pop("WAYLAND_DISPLAY")
        # The program speaks to the compositor itself: wl-clipboard is the
        # runner's own tool, never on the program's PATH.
        run_env["PATH"] = no_tools_dir
        if user is not None:
            # The program writes its files there as the test user.
            for top in (row.folder, config_home):
                for folder, names, files in os.walk(top):
                    for path in [folder] + [os.path.join(folder, n) for n in names + files]:
                        os.lchown(path, user[0], user[1])
        return e2e_common.launch_native(program, run_env, case, row, stderr_path,
                                        **session.user_arguments())

    def watch_message(proc):
        return e2e_common.watch_stderr(proc, stderr_path, RUN_TIMEOUT)

    try:
        return e2e_common.run_table("wayland", launch, watch_message, clipboard, work_dir, places,
                                    args.only)
    finally:
        clipboard.close()
        sway.close()
        shutil.rmtree(runtime_dir, ignore_errors=True)
        if shared_dir is not None:
            shutil.rmtree(shared_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
