#!/usr/bin/env bash
# Installs what is missing, builds the presets native, debug and mingw, and
# runs every test of each (the mingw ones under Wine) on a private X display.
#   scripts/test.sh            all three presets
#   scripts/test.sh debug ...  only the presets named
# Exits non-zero when anything fails to build or any test fails.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

presets=("$@")
if [[ ${#presets[@]} -eq 0 ]]; then
    presets=(native debug mingw)
fi
for preset in "${presets[@]}"; do
    case $preset in
    native | debug | mingw) ;;
    *) echo "unknown preset: $preset (native, debug, mingw)" >&2; exit 2 ;;
    esac
done

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_TEST_PACKAGES || exit 1

cd "$QUILLORY_ROOT" || exit 1
mkdir -p build
wine_emulator=$QUILLORY_ROOT/cmake/wine-emulator.sh
wine_prefix=$QUILLORY_ROOT/build/mingw/wine-prefix
xvfb_pid=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    if [[ -e $wine_prefix ]]; then
        "$wine_emulator" --prefix="$wine_prefix" --stop
    fi
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Tests use the clipboard: give them a display of their own, never the user's.
unset WAYLAND_DISPLAY
display_file=build/xvfb-display
rm -f "$display_file"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 \
    3>"$display_file" </dev/null >build/xvfb.log 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s $display_file ]]; then
    echo "Xvfb did not start (see build/xvfb.log)" >&2
    exit 1
fi
DISPLAY=:$(head -n 1 "$display_file")
export DISPLAY
quillory_log "private X display $DISPLAY"

declare -A result
for preset in "${presets[@]}"; do
    quillory_log "build $preset"
    rm -f "build/$preset/ctest.log"
    if cmake --preset "$preset" && cmake --build --preset "$preset" -j "$QUILLORY_JOBS"; then
        result[$preset]=built
    else
        result[$preset]="BUILD FAILED"
    fi
done

for preset in "${presets[@]}"; do
    [[ ${result[$preset]} == built ]] || continue
    if [[ $preset == mingw ]]; then
        # The Wine session starts here rather than inside ctest (see the emulator).
        "$wine_emulator" --prefix="$wine_prefix" --start || { result[$preset]="WINE FAILED"; continue; }
    fi
    quillory_log "test $preset"
    log=build/$preset/ctest.log
    if ctest --preset "$preset" -j "$QUILLORY_JOBS" 2>&1 | tee "$log"; then
        result[$preset]=passed
    else
        result[$preset]="TESTS FAILED"
    fi
done

status=0
echo
echo "==== summary"
for preset in "${presets[@]}"; do
    echo "$preset: ${result[$preset]}"
    if [[ -f build/$preset/ctest.log && ${result[$preset]} != *BUILD* ]]; then
        grep -E '^[0-9]+% tests passed|^Total Test time|^No tests were found|\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run|Exception|Skipped)\)' \
            "build/$preset/ctest.log" | sed 's/^/    /'
    fi
    [[ ${result[$preset]} == passed ]] || status=1
done
exit $status
