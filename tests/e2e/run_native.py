#!/usr/bin/env python3
"""Runs the end-to-end table against the native program on a private Xvfb
display. Its message box is text on stderr."""

import os
import shutil
import signal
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
    env["XDG_CACHE_HOME"] = os.path.join(work_dir, "cache")
    profile_folder = os.path.join(config_home, "Quillory")
    places = {e2e_common.table.PROFILE: profile_folder, e2e_common.table.APPDATA: profile_folder,
              e2e_common.table.ROW: os.path.join(work_dir, "row")}
    clipboard = e2e_common.Clipboard(env, clip_owner)
    stderr_path = os.path.join(work_dir, "stderr.txt")
    no_tools_dir = os.path.join(work_dir, "no-tools")
    os.makedirs(no_tools_dir, exist_ok=True)
    # The program's PATH holds the tools it may call, and no X11 clipboard
    # tool: it speaks to the X server itself.
    tools_dir = os.path.join(work_dir, "tools")
    os.makedirs(tools_dir, exist_ok=True)
    for tool in ("wl-paste", "wl-copy", "notify-send"):
        found = shutil.which(tool)
        if found and not os.path.exists(os.path.join(tools_dir, tool)):
            os.symlink(found, os.path.join(tools_dir, tool))
    frozen = None  # an X server that accepts clients and never answers, made when needed

    def launch(case, row):
        run_env = dict(env, PATH=tools_dir)
        if case.no_display:
            run_env.pop("DISPLAY")
        if case.no_tools:
            run_env["PATH"] = no_tools_dir
        if case.frozen_display:
            nonlocal frozen
            if frozen is None:
                frozen = e2e_common.XDisplay()
                os.kill(frozen.proc.pid, signal.SIGSTOP)
            run_env["DISPLAY"] = frozen.name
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
        if frozen is not None:
            os.kill(frozen.proc.pid, signal.SIGCONT)
            frozen.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
