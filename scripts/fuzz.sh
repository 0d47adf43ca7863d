#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang in build/fuzz and runs
# each for a while on its seed corpus. New inputs that reach new code go to
# build/fuzz/corpus/<target>/ (the checked-in seeds stay as they are); a
# failing input is written to build/fuzz/artifacts/<target>/.
#   scripts/fuzz.sh                   every target, 60 seconds each
#   scripts/fuzz.sh 300               every target, 300 seconds each
#   scripts/fuzz.sh 120 mail_options  only the targets named
# Exits non-zero when the build fails or any fuzzer finds a failing input.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    # Every target the build defines.
    read -ra targets < <(sed -n 's/^set(QUILLORY_FUZZ_TARGETS \(.*\))$/\1/p' \
        "$QUILLORY_ROOT/tests/fuzz/CMakeLists.txt")
fi

# shellcheck disable=SC2086
quillory_install_missing $QUILLORY_NATIVE_PACKAGES $QUILLORY_FUZZ_PACKAGES || exit 1

cd "$QUILLORY_ROOT" || exit 1
build=build/fuzz
quillory_log "build $build"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLORY_FUZZ=ON >&2 || exit 1
cmake --build "$build" -j "$QUILLORY_JOBS" --target "${targets[@]/%/_fuzzer}" || exit 1

status=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    artifacts=$build/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    quillory_log "fuzz $target for $seconds s"
    if ! "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "tests/fuzz/corpus/$target"; then
        quillory_log "$target FAILED: see $artifacts/"
        status=1
    fi
done
exit $status
