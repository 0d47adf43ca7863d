#!/usr/bin/env bash
# Builds the POSIX program alone (build/release/quillory, no tests) if needed
# and runs it with the arguments given here, e.g.  scripts/run.sh -wu -t hello -o
# Standard input, output and error belong to the program; set-up output is
# shown only when it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_RUN_PACKAGES

build=$QUILLORY_ROOT/build/release
mkdir -p "$build"
log=$build/run-build.log
if [[ ! -f $build/CMakeCache.txt ]]; then
    if ! (cd "$QUILLORY_ROOT" && cmake --preset release) >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
fi
if ! cmake --build "$build" --target quillory_program -j "$QUILLORY_JOBS" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
exec "$build/quillory" "$@"
