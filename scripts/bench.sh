#!/usr/bin/env bash
# Builds the native preset and runs every benchmark program in
# build/native/tests/bench, five repetitions each, aggregates only.
# Further arguments go to each program, e.g.  scripts/bench.sh --benchmark_filter=Mail
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_NATIVE_PACKAGES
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
exit $status
