#!/usr/bin/env bash
# How fast other programs read what the POSIX program put on the X11
# clipboard of a private Xvfb display, and what its owner process holds:
# for 16 MiB and 64 MiB texts, the time xclip -o and a GTK reader take, and
# the owner's VmRSS. With a second program (another build, say the one
# before a change), the owners alternate write by write and the medians come
# with the median of the pairwise ratios, the first program's time over each
# other's. --floor adds, as the last owner, tests/bench's minimal owner,
# which serves the text in the same 256 KiB pieces and does nothing else.
#   scripts/bench-x11-readers.sh [--runs N] [--floor] [PROGRAM [OTHER_PROGRAM]]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs=7
floor=
while [[ ${1:-} == --* ]]; do
    case $1 in
    --runs)
        runs=$2
        shift 2
        ;;
    --floor)
        floor=build/native/tests/bench/x11_minimal_owner
        shift
        ;;
    *)
        echo "usage: $0 [--runs N] [--floor] [PROGRAM [OTHER_PROGRAM]]" >&2
        exit 2
        ;;
    esac
done
# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES xvfb xclip python3 python3-gi gir1.2-gtk-3.0 || exit 1
cd "$QUILLORY_ROOT"
programs=("${1:-build/native/quillory}")
if [[ -n ${2:-} ]]; then
    programs+=("$2")
fi
if [[ -n $floor ]]; then
    (cmake --preset native >/dev/null &&
        cmake --build --preset native -j "$QUILLORY_JOBS" --target x11_minimal_owner >&2) || exit 1
    programs+=("$floor")
fi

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
# Each program runs from a folder of its own, where it makes its profile.
for i in "${!programs[@]}"; do
    mkdir -p "$work/p$i"
    cp "${programs[$i]}" "$work/p$i/quillory"
done

# The system's Python, where python3-gi puts the GTK bindings.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" - "$work" "$runs" "${#programs[@]}" "$floor" "${programs[@]}" <<'PY'
import os, statistics, subprocess, sys, time
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk

work, runs, count, floor = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
names = sys.argv[5:5 + count]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

def text(size):
    words, out, i = [], 0, 0
    while out < size:
        word = "%d%s" % (i, "\n" if i % 16 == 15 else " ")
        words.append(word)
        out += len(word)
        i += 1
    return "".join(words)[:size].encode()

def owner_rss(program):
    """VmRSS in kB of the process running program: the owner, once the run has exited."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) == program:
                for line in open("/proc/%s/status" % pid):
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
    return -1

for label, size in (("16 MiB", 16 << 20), ("64 MiB", 64 << 20)):
    path = "%s/text-%d" % (work, size)
    data = text(size)
    open(path, "wb").write(data)
    times = {(p, r): [] for p in range(count) for r in ("xclip", "GTK")}
    rss = {p: 0 for p in range(count)}
    for _ in range(runs):
        for p in range(count):
            program = "%s/p%d/quillory" % (work, p)
            floored = floor and p == count - 1
            subprocess.run([program, path] if floored else [program, "-i", path, "-c"], check=True)
            time.sleep(0.2)
            rss[p] = max(rss[p], owner_rss(program))
            start = time.monotonic()
            got = subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                 capture_output=True, check=True).stdout
            times[(p, "xclip")].append(time.monotonic() - start)
            if got != data:
                sys.exit("xclip read %d bytes of %d" % (len(got), size))
            start = time.monotonic()
            got = clipboard.wait_for_text()
            times[(p, "GTK")].append(time.monotonic() - start)
            if got is None or len(got) != size:
                sys.exit("the GTK reader read %s characters of %d" % (got and len(got), size))
    for reader in ("xclip", "GTK"):
        row = "%s, %-5s" % (label, reader)
        for p in range(count):
            row += "  %s %.1f ms" % (names[p], 1000 * statistics.median(times[(p, reader)]))
        for p in range(1, count):
            ratios = [a / b for a, b in zip(times[(0, reader)], times[(p, reader)])]
            row += "  ratio to %s %.2f" % (names[p], statistics.median(ratios))
        print(row)
    print("%s, owner VmRSS" % label +
          "".join("  %s %d kB" % (names[p], rss[p]) for p in range(count)) +
          "  (text %d kB)" % (size // 1024))
PY
