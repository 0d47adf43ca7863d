#!/usr/bin/env bash
# Whole-process timings of the POSIX program on the X11 clipboard of a private
# Xvfb display, each row against the pipeline a user would write, the pair
# alternated run by run (scripts/bench_pairs.py): medians and the median of
# the pairwise ratios. Before every timed run xclip gives the clipboard the
# same text (scripts/bench_text.py: Japanese and ASCII mixed).
#   scripts/bench-clipboard.sh [--runs N] [--markdown FILE]
# QUILLORY_BENCH_PROGRAM=<path> times another build of the program instead.
# The program runs with a profile of its own (XDG_CONFIG_HOME in a temporary
# folder) whose MaxLength lets the 16 MiB text through.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quillory_bench_arguments "$@"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES $QUILLORY_BENCH_PACKAGES xvfb xclip python3 || exit 1
cd "$QUILLORY_ROOT"
program=$(quillory_bench_program)

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 640x480x24 3>"$work/display" \
    </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/Quillory"
printf '[Common]\r\nProgram=Quillory\r\n[Clipboard]\r\nMaxLength=20000000\r\n' \
    >"$XDG_CONFIG_HOME/Quillory/Quillory.ini"

for size in 1k 16k 1m 16m; do
    python3 scripts/bench_text.py "$size" "$work/$size.txt"
done

python3 - "$work" "$program" >"$work/rows.json" <<'PY'
import json, sys
work, program = sys.argv[1:]
pipeline = ["sh", "-c", "xclip -selection clipboard -o | tr a-z A-Z | xclip -selection clipboard -i"]
rows = []
for size, label, goal, runs, settle in (("1k", "1 KB", 0.40, 100, 0.02), ("16k", "16 KB", 0.40, 100, 0.02),
                                        ("1m", "1 MiB", 0.80, 40, 0.05), ("16m", "16 MiB", 0.80, 20, 0.3)):
    rows.append({
        "name": "X11 `-wu`, %s clipboard" % label, "goal": goal, "runs": runs, "warmup": 3,
        "peer_name": "`xclip -o | tr a-z A-Z | xclip -i`",
        "ours": {"argv": [program, "-wu"]}, "peer": {"argv": pipeline},
        "prepare": [["sh", "-c", "xclip -selection clipboard -i < %s/%s.txt" % (work, size)]],
        "settle": settle,
        "same": ["xclip", "-selection", "clipboard", "-o"],
    })
json.dump(rows, sys.stdout)
PY
python3 scripts/bench_pairs.py "$work/rows.json" "${bench_arguments[@]}"
