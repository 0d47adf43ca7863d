#!/usr/bin/env python3
"""The crash program under Wine, with its dump folder planted from outside
Wine, where a Windows program cannot: a symbolic link (which Wine shows as a
reparse point) and a folder of another user must get no dump; a folder the
program makes itself gets one, private to the user.

    crash_dump_planted_wine.py --program crash_program.exe --work-dir DIR -- EMULATOR...
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys

ABORT_EXIT_CODE = 3  # the runtime's abort after the dump of an escaped exception


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work_dir, ignore_errors=True)

    def prepare_link(temp):
        os.makedirs(os.path.join(temp, "elsewhere"))
        os.symlink("elsewhere", os.path.join(temp, "Quillory"))
        return os.path.join(temp, "elsewhere")

    def prepare_foreign(temp):
        folder = os.path.join(temp, "Quillory")
        os.makedirs(folder)
        os.chown(folder, 65534, 65534)  # nobody
        return folder

    rows = [("a planted link", prepare_link, 0), ("the program's own folder", None, 1)]
    if os.geteuid() == 0:
        rows.append(("a folder of another user", prepare_foreign, 0))
    else:
        print("skip  a folder of another user: only root can give a folder away")

    runs = []
    for name, prepare, dumps in rows:
        temp = os.path.join(args.work_dir, name.replace(" ", "-").replace("'", ""))
        os.makedirs(temp)
        watched = prepare(temp) if prepare else os.path.join(temp, "Quillory")
        env = dict(os.environ, QUILLORY_CRASH_TEMP=windows_path(temp))
        # Each crash is a process of its own, side by side: a dump takes Wine seconds.
        proc = subprocess.Popen(args.emulator + [args.program, "throw"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        runs.append((name, watched, dumps, proc))

    failed = 0
    for name, watched, dumps, proc in runs:
        faults = []
        code = proc.wait(timeout=300)
        if code != ABORT_EXIT_CODE:
            faults.append("exit code %d, expected %d" % (code, ABORT_EXIT_CODE))
        found = sorted(os.listdir(watched)) if os.path.isdir(watched) else []
        if len(found) != dumps:
            faults.append("%d files in %s, expected %d: %s" % (len(found), watched, dumps, found))
        if dumps:
            for path in [watched] + [os.path.join(watched, f) for f in found]:
                mode = stat.S_IMODE(os.lstat(path).st_mode)
                if mode & 0o007:
                    faults.append("%s has mode %o: others may reach it" % (path, mode))
        print("%s  %s" % ("FAIL" if faults else "ok  ", name))
        for fault in faults:
            print("        " + fault)
        failed += bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
