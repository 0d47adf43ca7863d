#!/usr/bin/env bash
# Whole-process timings of clip-store and conversion runs, each row against
# its peer, the pair alternated run by run (scripts/bench_pairs.py): medians
# and the median of the pairwise ratios. The texts come from
# scripts/bench_text.py (Japanese and ASCII mixed). The Windows rows run
# Quillory.exe under Wine against a minimal Win32 safe rewrite (tests/bench/win).
#   scripts/bench-clips.sh [--runs N] [--markdown FILE] [--only posix|windows]
# QUILLORY_BENCH_PROGRAM and QUILLORY_BENCH_EXE time other builds instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quillory_bench_arguments "$@"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES $QUILLORY_BENCH_PACKAGES git python3 \
    $([[ $bench_only == posix ]] || echo "g++-mingw-w64-x86-64-posix wine wine64 xvfb") || exit 1
cd "$QUILLORY_ROOT"
program=$(quillory_bench_program)

work=$(mktemp -d)
bench_work=$work
trap quillory_bench_cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
bench_wine= bench_exe= bench_peers=
if [[ $bench_only != posix ]]; then
    quillory_bench_display "$work"  # Wine's programs want one, even those showing no window
    quillory_bench_wine_start "$work/win"
fi

python3 scripts/bench_text.py 1k "$work/1k.txt"
python3 scripts/bench_text.py 64m "$work/64m.txt"
# The store's clips hold no double quote, which git's format would read as quoting.
python3 scripts/bench_text.py 1k "$work/clip.txt" --no-double-quote
python3 scripts/bench_text.py 16m "$work/bigclip.txt" --no-double-quote

python3 - "$work" "$program" "$bench_only" "$bench_wine" "$bench_exe" "$bench_peers" >"$work/rows.json" <<'PY'
import json, os, shutil, sys, time
work, program, only, wine, exe, peers = sys.argv[1:]

def escape(data):
    return data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\r", b"\\r").replace(b"\n", b"\\n")

def profile(name, clips):
    body = b"".join(tag + b"=" + escape(value) + b"\r\n" for tag, value in clips)
    folder = os.path.join(work, name, "Quillory")
    os.makedirs(folder)
    data = (b"[Common]\r\nProgram=Quillory\r\n\r\n[Clipboard]\r\nMaxLength=20000000\r\n\r\n"
            b"[SaveClip]\r\n" + body + b"\r\n")
    for path in (os.path.join(work, name + ".ini"), os.path.join(folder, "Quillory.ini")):
        with open(path, "wb") as f:
            f.write(data)
    return os.path.join(work, name)

clip = open(os.path.join(work, "clip.txt"), "rb").read()
big = open(os.path.join(work, "bigclip.txt"), "rb").read()
small = profile("small", [(b"c%d" % i, clip) for i in range(999)] + [(b"small", clip)])
store16 = profile("store16", [(b"c%d" % i, clip) for i in range((16 << 20) // len(escape(clip)))])
bigclip = profile("big", [(b"big", big)])
tiny = profile("tiny", [])
# A large profile's settings come from the user's cache only once the file
# has not changed for 2 s: the runs time a settled profile, as a user's
# profile between stores is, whatever the rows before them took.
time.sleep(2.1)

def home(folder):
    return {"XDG_CONFIG_HOME": folder, "XDG_CACHE_HOME": os.path.join(folder, "cache")}

def fresh(folder):  # the profile and git's copy as they were, before every run
    source = folder + ".ini"
    return [["cp", source, os.path.join(folder, "Quillory", "Quillory.ini")],
            ["cp", source, folder + ".git.ini"]]

text = open(os.path.join(work, "1k.txt"), "rb").read().decode()
rows = [] if only == "windows" else [
    {"name": "`-t <1 KiB> -ah -o`", "goal": 1.00, "runs": 200, "peer_name": "`nkf -w -Z4 file`",
     "ours": {"argv": [program, "-t", text, "-ah", "-o"], "env": home(tiny)},
     "peer": {"argv": ["nkf", "-w", "-Z4", os.path.join(work, "1k.txt")]}},
    {"name": "`-l small -ah -s out`, 1,000 clips (1 MB)", "goal": 0.50, "runs": 100,
     "peer_name": "`git config --file` setting one key",
     "ours": {"argv": [program, "-l", "small", "-ah", "-s", "out"], "env": home(small)},
     "peer": {"argv": ["git", "config", "--file", small + ".git.ini", "SaveClip.out", clip.decode()]},
     "prepare": fresh(small)},
    {"name": "`-t x -s out` into a 16 MB clip store", "goal": 0.50, "runs": 30,
     "peer_name": "`git config --file` on the same",
     "ours": {"argv": [program, "-t", "x", "-s", "out"], "env": home(store16)},
     "peer": {"argv": ["git", "config", "--file", store16 + ".git.ini", "SaveClip.out", "x"]},
     "prepare": fresh(store16)},
    {"name": "`-t hello -wu -o`, 17 MB profile (a 16 MiB clip)", "goal": 1.50, "runs": 100,
     "peer_name": "the same with a small profile",
     "ours": {"argv": [program, "-t", "hello", "-wu", "-o"], "env": home(bigclip)},
     "peer": {"argv": [program, "-t", "hello", "-wu", "-o"], "env": home(tiny)}},
]
for option in ("-wu", "-ah", "-az", "-mr"):
    if only == "windows":
        break
    rows.append({"name": "64 MiB `-i … %s -o`" % option, "goal": 1.50, "runs": 10,
                 "peer_name": "`iconv -f UTF-8 -t UTF-16LE`",
                 "ours": {"argv": [program, "-i", os.path.join(work, "64m.txt"), option, "-o"],
                          "env": home(tiny)},
                 "peer": {"argv": ["iconv", "-f", "UTF-8", "-t", "UTF-16LE", os.path.join(work, "64m.txt")]}})
# The word re-wrap against the plain one on the same text: the goal the re-wrap keeps.
if only != "windows":
    rows.append({"name": "64 MiB `-i … -mw -o`", "goal": 1.50, "runs": 10,
                 "peer_name": "`-i … -mr -o`",
                 "ours": {"argv": [program, "-i", os.path.join(work, "64m.txt"), "-mw", "-o"],
                          "env": home(tiny)},
                 "peer": {"argv": [program, "-i", os.path.join(work, "64m.txt"), "-mr", "-o"],
                          "env": home(tiny)}})

# Windows: the profile lives beside the program, so each profile gets a folder
# with a copy of Quillory.exe.
def beside(name, profile_folder):
    folder = os.path.join(work, "win", name)
    os.makedirs(folder)
    shutil.copy(exe, os.path.join(folder, "Quillory.exe"))
    source = profile_folder + ".ini"
    shutil.copy(source, os.path.join(folder, "Quillory.ini"))
    return folder

store1 = profile("store1", [(b"c%d" % i, clip) for i in range((1 << 20) // len(escape(clip)))])
if only != "posix":
    small_w, big_w = beside("tiny", tiny), beside("big", bigclip)
    rows.append({"name": "Wine `-t hello -wu`, 17 MB profile", "goal": 1.05, "runs": 20,
                 "peer_name": "the same with a small profile",
                 "ours": {"argv": [wine, big_w + "/Quillory.exe", "-t", "hello", "-wu"]},
                 "peer": {"argv": [wine, small_w + "/Quillory.exe", "-t", "hello", "-wu"]}})
    for name, folder, goal in (("1 MB", store1, 1.20), ("16 MB", store16, 1.30)):
        own = beside(os.path.basename(folder), folder)
        copy = own + ".peer.ini"
        rows.append({"name": "Wine `-t x -s tag` into a %s store" % name, "goal": goal, "runs": 20,
                     "peer_name": "minimal safe rewrite",
                     "ours": {"argv": [wine, own + "/Quillory.exe", "-t", "x", "-s", "tag"]},
                     "peer": {"argv": [wine, peers + "/minimal_store.exe", "Z:" + copy, "tag=x"]},
                     "prepare": [["cp", folder + ".ini", own + "/Quillory.ini"],
                                 ["cp", folder + ".ini", copy]]})
json.dump(rows, sys.stdout)
PY
python3 scripts/bench_pairs.py "$work/rows.json" "${bench_arguments[@]}"
