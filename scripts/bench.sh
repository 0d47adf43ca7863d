#!/usr/bin/env bash
# Builds the native preset and runs every benchmark program in
# build/native/tests/bench, five repetitions each, aggregates only; then times
# whole runs of the two re-wraps (-mr, -mw) on 64 MiB of mail with hyperfine.
# Further arguments go to each program, e.g.  scripts/bench.sh --benchmark_filter=Mail
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_NATIVE_PACKAGES $QUILLORY_BENCH_PACKAGES
cd "$QUILLORY_ROOT"
cmake --preset native >&2
cmake --build --preset native -j "$QUILLORY_JOBS" >&2

programs=()
for program in build/native/tests/bench/*; do
    [[ -f $program && -x $program ]] && programs+=("$program")
done
if [[ ${#programs[@]} -eq 0 ]]; then
    echo "no benchmark programs in build/native/tests/bench" >&2
    exit 1
fi
status=0
for program in "${programs[@]}"; do
    quillory_log "$program"
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@" || status=1
done

# Whole processes: -mw beside -mr on the same 64 MiB file, written to standard
# output, which hyperfine discards.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
python3 - "$work/mail.txt" <<'PY'
import random, sys
random.seed(20261225)
words = ["hello", "world", "installation", "release,", "café", "naïve", "(see", "below)",
         "https://example.com/docs/install.html", "user@example.com", "v1.2.3", "こんにちは",
         "ありがとう", "データベース", "ちょっと", "日本語", "会議", "、", "。", "「確認」", "ｶﾞｯｺｳ"]
quotes = ["", "", "> ", "> > ", ">> "]
out, size = [], 0
while size < 64 << 20:
    quote = random.choice(quotes)
    for _ in range(random.randint(1, 6)):
        line = quote + " ".join(random.choice(words) for _ in range(random.randint(3, 12))) + "\r\n"
        out.append(line)
        size += len(line.encode())
    out.append("\r\n" if random.random() < 0.5 else "")
open(sys.argv[1], "wb").write("".join(out).encode()[:64 << 20].decode("utf-8", "ignore").encode())
PY
program=$QUILLORY_ROOT/build/native/quillory
median() {  # the median of a hyperfine JSON export, in milliseconds
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][sys.argv[2]]["median"] * 1000))' "$@"
}
quillory_log "whole runs on 64 MiB: -mr and -mw"
hyperfine -N --warmup 1 --runs 5 --export-json "$work/wrap.json" \
    "$program -i $work/mail.txt -mr -o" "$program -i $work/mail.txt -mw -o" >/dev/null
mr=$(median "$work/wrap.json" 0)
mw=$(median "$work/wrap.json" 1)
printf '%-36s %10s %10s %7s\n' "whole run, 64 MiB of mail" "-mr" "-mw" "ratio"
printf '%-36s %7s ms %7s ms %6.2fx\n' "" "$mr" "$mw" "$(python3 -c "print($mw / $mr)")"
exit $status
