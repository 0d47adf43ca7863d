#!/usr/bin/env python3
"""Runs the end-to-end table against the native program on a private Xvfb
display. Its message box is text on stderr."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common  # noqa: E402

RUN_TIMEOUT = 20


def main():
    parser = e2e_common.common_arguments(__doc__)
    parser.add_argument("--clip-owner", default=None, help="x_clip_owner, built when not given")
    args = parser.parse_args()
    work_dir = e2e_common.work_dir_of(args)
    clip_owner = args.clip_owner or e2e_common.build_clip_owner(
        os.path.dirname(os.path.abspath(__file__)), work_dir)

    display = e2e_common.XDisplay()
    env = dict(os.environ, DISPLAY=display.name)
    env.pop("WAYLAND_DISPLAY", None)
    # A desktop notification must fail at once, not wait for a session bus.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    clipboard = e2e_common.Clipboard(env, clip_owner)
    stderr_path = os.path.join(work_dir, "stderr.txt")

    def launch(case):
        run_env = dict(env)
        if case.no_display:
            run_env.pop("DISPLAY")
        # A file, not a pipe: a clipboard server the program leaves behind
        # could hold a pipe open for ever.
        stderr_file = open(stderr_path, "wb")
        proc = subprocess.Popen([args.program] + case.args, env=run_env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr_file)
        stderr_file.close()
        return proc

    def watch_message(proc):
        try:
            exit_code = proc.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            exit_code = "timeout"
        with open(stderr_path, "rb") as stderr_file:
            shown = stderr_file.read().decode("utf-8", errors="replace").strip()
        return exit_code, shown or None

    try:
        return e2e_common.run_table("native", launch, watch_message, clipboard, args.only)
    finally:
        clipboard.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
