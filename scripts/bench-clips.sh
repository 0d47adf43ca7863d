#!/usr/bin/env bash
# Whole-process medians of clip-store runs with hyperfine, beside nkf as the
# lightest comparable process: a 1 KiB clip loaded, converted and stored in a
# profile of 1,000 clips; a 16 MiB clip the same way; one store into profiles
# of 1, 4 and 16 MiB. Builds the release preset (the program alone).
#   scripts/bench-clips.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES $QUILLORY_BENCH_PACKAGES python3
cd "$QUILLORY_ROOT"
cmake --preset release >&2
cmake --build --preset release -j "$QUILLORY_JOBS" >&2
program=$QUILLORY_ROOT/build/release/quillory
runs=${1:-30}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME/Quillory"

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
# Full-width letters and digits, katakana and ASCII, with line breaks.
unit = ("ＡＢＣ１２３ カタカナ abc def\r\n" * 64).encode()

def text(size):
    return (unit * (size // len(unit) + 1))[:size].decode("utf-8", "ignore").encode()

def escape(data):
    return data.replace(b"\\", b"\\\\").replace(b"\r", b"\\r").replace(b"\n", b"\\n")

def profile(name, clips):
    body = b"".join(tag + b"=" + escape(value) + b"\r\n" for tag, value in clips)
    with open(os.path.join(work, name), "wb") as f:
        f.write(b"[Common]\r\nProgram=Quillory\r\n\r\n[SaveClip]\r\n" + body + b"\r\n")

small, big = text(1024), text(16 << 20)
for name, data in (("small.txt", small), ("big.txt", big)):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
profile("small.ini", [(b"c%d" % i, small) for i in range(999)] + [(b"small", small)])
profile("big.ini", [(b"big", big)])
for mib in (1, 4, 16):
    profile("store%d.ini" % mib, [(b"c%d" % i, small) for i in range((mib << 20) // len(escape(small)))])
PY

ini=$XDG_CONFIG_HOME/Quillory/Quillory.ini
median() {  # the median of a hyperfine JSON export, in milliseconds
    python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$1"
}
measure() {  # name, profile (or -), command...
    local name=$1 profile=$2
    shift 2
    if [[ $profile != - ]]; then
        cp "$work/$profile" "$ini"
    fi
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/$name.json" "$*" >/dev/null
    echo "$(median "$work/$name.json")"
}

small_q=$(measure small small.ini "$program" -l small -ah -s out)
small_n=$(measure small-nkf - nkf -w -Z4 "$work/small.txt")
big_q=$(measure big big.ini "$program" -l big -ah -s out)
big_n=$(measure big-nkf - nkf -w -Z4 "$work/big.txt")
printf '%-44s %10s %10s %7s\n' "run" "quillory" "nkf" "ratio"
printf '%-44s %8s ms %8s ms %6.2fx\n' "1 KiB clip, profile of 1,000 clips" "$small_q" "$small_n" \
    "$(python3 -c "print($small_q / $small_n)")"
printf '%-44s %8s ms %8s ms %6.2fx\n' "16 MiB clip" "$big_q" "$big_n" \
    "$(python3 -c "print($big_q / $big_n)")"
for mib in 1 4 16; do
    printf '%-44s %8s ms\n' "one store into a $mib MiB profile" \
        "$(measure "store$mib" "store$mib.ini" "$program" -t x -s out)"
done
