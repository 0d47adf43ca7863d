#!/usr/bin/env python3
"""Runs the end-to-end table against the native program on a private Xvfb
display. Its message box is text on stderr."""

import os
import shutil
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
    # Every row's profile lives under the runner's own configuration folder.
    config_home = os.path.join(work_dir, "config")
    env["XDG_CONFIG_HOME"] = config_home
    profile_folder = os.path.join(config_home, "Quillory")
    places = {e2e_common.table.PROFILE: profile_folder, e2e_common.table.APPDATA: profile_folder,
              e2e_common.table.ROW: os.path.join(work_dir, "row")}
    clipboard = e2e_common.Clipboard(env, clip_owner)
    stderr_path = os.path.join(work_dir, "stderr.txt")
    no_tools_dir = os.path.join(work_dir, "no-tools")
    os.makedirs(no_tools_dir, exist_ok=True)
    # A PATH on which xsel is the only clipboard tool.
    xsel_dir = os.path.join(work_dir, "xsel-only")
    os.makedirs(xsel_dir, exist_ok=True)
    xsel = shutil.which("xsel")
    if xsel and not os.path.exists(os.path.join(xsel_dir, "xsel")):
        os.symlink(xsel, os.path.join(xsel_dir, "xsel"))

    def launch(case, row):
        run_env = dict(env)
        if case.no_display:
            run_env.pop("DISPLAY")
        if case.no_tools:
            run_env["PATH"] = no_tools_dir
        if case.xsel_only:
            run_env["PATH"] = xsel_dir
        if case.stale_wayland:
            # A session that ended and left its variable behind: no server answers there.
            run_env["WAYLAND_DISPLAY"] = "wayland-quillory-gone"
            run_env["XDG_RUNTIME_DIR"] = no_tools_dir
        return e2e_common.launch_native(args.program, run_env, case, row, stderr_path)

    def watch_message(proc):
        return e2e_common.watch_stderr(proc, stderr_path, RUN_TIMEOUT)

    try:
        return e2e_common.run_table("native", launch, watch_message, clipboard, work_dir, places,
                                    args.only)
    finally:
        clipboard.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
