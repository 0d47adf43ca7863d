#!/usr/bin/env bash
# Whole-process timings of the POSIX program on the X11 clipboard, against the
# tools a user would pipe together, on a private Xvfb display (hyperfine).
# Before every timed run the clipboard is given the same text by xclip.
#   scripts/bench-clipboard.sh [--runs N]
# The program runs with a profile of its own (XDG_CONFIG_HOME in a temporary
# folder) whose MaxLength lets the 16 MiB text through.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs=100
while [[ $# -gt 0 ]]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES $QUILLORY_BENCH_PACKAGES xvfb xclip python3 || exit 1
cd "$QUILLORY_ROOT"
cmake --preset native >&2
cmake --build --preset native -j "$QUILLORY_JOBS" --target quillory_program >&2
program=$QUILLORY_ROOT/build/native/quillory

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

# Lower-case ASCII words, so that both sides do the same work.
python3 - "$work" <<'EOF'
import sys
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod".split()
def text(size):
    out, length, i = [], 0, 0
    while length < size:
        out.append(words[i % len(words)] + ("\n" if i % 12 == 11 else " "))
        length += len(out[-1])
        i += 1
    return "".join(out)[:size]
open(sys.argv[1] + "/16k.txt", "w").write(text(16 * 1024))
open(sys.argv[1] + "/16m.txt", "w").write(text(16 * 1024 * 1024))
open(sys.argv[1] + "/hello.txt", "w").write("hello")
EOF

set_clipboard() {
    echo "sh -c 'xclip -selection clipboard -i < $work/$1'"
}

quillory_log "16 KB clipboard: quillory -wu against xclip -o | tr | xclip -i"
hyperfine -N --warmup 10 --runs "$runs" --prepare "$(set_clipboard 16k.txt)" \
    --export-json "$work/1.json" \
    "$program -wu" \
    "sh -c 'xclip -selection clipboard -o | tr a-z A-Z | xclip -selection clipboard -i'"

quillory_log "a word to the clipboard: quillory -t hello -wu against xclip -i"
hyperfine -N --warmup 10 --runs "$runs" --prepare "$(set_clipboard 16k.txt)" \
    --export-json "$work/2.json" \
    "$program -t hello -wu" \
    "xclip -selection clipboard -i $work/hello.txt"

quillory_log "16 MiB clipboard: quillory -wu against xclip -o | tr | xclip -i"
hyperfine -N --warmup 2 --runs 20 --prepare "$(set_clipboard 16m.txt)" \
    --export-json "$work/3.json" \
    "$program -wu" \
    "sh -c 'xclip -selection clipboard -o | tr a-z A-Z | xclip -selection clipboard -i'"

# Medians, and the program's time as a share of the tools' time.
python3 - "$work" <<'EOF'
import json, sys
rows = ["16 KB clipboard, -wu", "a word, -t hello -wu", "16 MiB clipboard, -wu"]
for number, name in enumerate(rows, 1):
    results = json.load(open("%s/%d.json" % (sys.argv[1], number)))["results"]
    ours, tools = (r["median"] * 1000 for r in results)
    print("%-24s quillory %8.2f ms   tools %8.2f ms   ratio %.2f" % (name, ours, tools, ours / tools))
EOF
