#!/usr/bin/env bash
# Whole-process timings of `-wu` on the clipboard of a private Xvfb display,
# each row against its peer, the pair alternated run by run
# (scripts/bench_pairs.py): medians and the median of the pairwise ratios.
# The POSIX program on X11 runs against the pipeline a user would write
# (xclip -o | tr | xclip -i), Quillory.exe under Wine against a minimal
# Win32 program doing the same (tests/bench/win), and on a headless sway
# against wl-paste | tr | wl-copy (scripts/bench_wayland.py, as an
# unprivileged user, with the text served by wl-copy and by an owner that
# serves it from memory, tests/e2e/wl_offer_owner). Before every timed run the
# clipboard gets the same text (scripts/bench_text.py: Japanese and ASCII
# mixed), from xclip or from inside Wine.
#   scripts/bench-clipboard.sh [--runs N] [--markdown FILE] [--only posix|windows]
# QUILLORY_BENCH_PROGRAM and QUILLORY_BENCH_EXE time other builds instead.
# The programs run with profiles of their own whose MaxLength lets the
# 16 MiB text through.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quillory_bench_arguments "$@"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES $QUILLORY_BENCH_PACKAGES xvfb xclip sway python3 \
    $([[ $bench_only == posix ]] || echo "g++-mingw-w64-x86-64-posix wine wine64") || exit 1
cd "$QUILLORY_ROOT"
program=$(quillory_bench_program)

work=$(mktemp -d)
bench_work=$work
trap quillory_bench_cleanup EXIT
quillory_bench_display "$work"
unset WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME/Quillory"
printf '[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=20000000\r\n' \
    >"$XDG_CONFIG_HOME/Quillory/Quillory.ini"

for size in 1k 16k 1m 16m; do
    python3 scripts/bench_text.py "$size" "$work/$size.txt"
done
bench_wine= bench_exe= bench_peers=
if [[ $bench_only != posix ]]; then
    quillory_bench_wine_start "$work/win"
    cp "$bench_exe" "$work/win/Quillory.exe"
    printf '[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=20000000\r\n' \
        >"$work/win/Quillory.ini"
fi

python3 - "$work" "$program" "$bench_only" "$bench_wine" "$bench_peers" >"$work/rows.json" <<'PY'
import json, sys
work, program, only, wine, peers = sys.argv[1:]
pipeline = ["sh", "-c", "xclip -selection clipboard -o | tr a-z A-Z | xclip -selection clipboard -i"]
rows = []
sizes = (("1k", "1 KB"), ("16k", "16 KB"), ("1m", "1 MiB"), ("16m", "16 MiB"))
for (size, label), goal, runs, settle in zip(sizes, (0.40, 0.40, 0.80, 0.80), (100, 100, 40, 20),
                                             (0.02, 0.02, 0.05, 0.3)):
    if only == "windows":
        break
    rows.append({
        "name": "X11 `-wu`, %s clipboard" % label, "goal": goal, "runs": runs, "warmup": 3,
        "peer_name": "`xclip -o | tr a-z A-Z | xclip -i`",
        "ours": {"argv": [program, "-wu"]}, "peer": {"argv": pipeline},
        "prepare": [["sh", "-c", "xclip -selection clipboard -i < %s/%s.txt" % (work, size)]],
        "settle": settle,
        "same": ["xclip", "-selection", "clipboard", "-o"],
    })
for (size, label), goal in zip(sizes, (1.05, 1.05, 1.05, 1.25)):
    if only == "posix":
        break
    rows.append({
        "name": "Wine `-wu`, %s clipboard" % label, "goal": goal, "runs": 20, "warmup": 3,
        "peer_name": "minimal Win32 program",
        "ours": {"argv": [wine, work + "/win/Quillory.exe", "-wu"]},
        "peer": {"argv": [wine, peers + "/minimal_upper.exe"]},
        "prepare": [[wine, peers + "/set_clipboard.exe", "Z:%s/%s.txt" % (work, size)]],
        "same": [wine, peers + "/set_clipboard.exe", "-o"],
    })
json.dump(rows, sys.stdout)
PY
python3 scripts/bench_pairs.py "$work/rows.json" "${bench_arguments[@]}"
if [[ $bench_only != windows ]]; then
    (cmake --preset native >/dev/null &&
        cmake --build --preset native -j "$QUILLORY_JOBS" --target wl_offer_owner >&2) || exit 1
    python3 scripts/bench_wayland.py --program "$program" --texts "$work" \
        --owner build/native/tests/e2e/wl_offer_owner "${bench_arguments[@]}"
fi
