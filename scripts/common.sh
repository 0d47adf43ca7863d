# shellcheck shell=bash disable=SC2034
# Shared by the scripts in this folder; sourced, not run.

QUILLORY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUILLORY_JOBS=${QUILLORY_JOBS:-$(nproc 2>/dev/null || echo 2)}  # set it to share the machine

# Building and running the POSIX program: the compiler, CMake, libxcb and
# libwayland-client (the program speaks to the X11 clipboard and to a Wayland
# compositor's data-control clipboard through them), the Wayland clipboard
# tools it calls where a compositor lacks data-control, and notify-send.
QUILLORY_RUN_PACKAGES="cmake make g++ libxcb1-dev libwayland-dev wl-clipboard libnotify-bin"
# The native preset configures tests and benchmarks too: GoogleTest sources,
# Google Benchmark, the X11 headers of a test helper and Python for the
# end-to-end runners.
QUILLORY_NATIVE_PACKAGES="$QUILLORY_RUN_PACKAGES googletest libgtest-dev libbenchmark-dev
    libx11-dev python3"
# Testing all three presets adds the Windows cross compiler, Wine, a virtual X
# display with tools that drive it, xclip (the independent X11 clipboard tool
# the tests check against), a headless Wayland compositor, the Unicode
# data the kana tests compare against, the manual page checker, the Debian
# package tools (with file, which CPack needs to find the library dependencies,
# and lintian, which checks the package as Debian would), the debugger that
# reads the crash dumps, and the locale sources the code page tests make
# Japanese locales from.
QUILLORY_TEST_PACKAGES="$QUILLORY_NATIVE_PACKAGES g++-mingw-w64-x86-64-posix wine wine64
    xvfb xdotool x11-utils xclip sway weston unicode-data groff-base dpkg-dev file lintian gdb
    locales"
# The clip-store benchmark times whole runs with hyperfine beside nkf.
QUILLORY_BENCH_PACKAGES="hyperfine nkf"
# The fuzz script builds with clang and links its libFuzzer runtime.
QUILLORY_FUZZ_PACKAGES="clang libclang-rt-14-dev"

quillory_log() {
    echo "== $*" >&2
}

quillory_missing_packages() {
    local package
    for package in "$@"; do
        if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
            echo "$package"
        fi
    done
}

# Installs whichever of the named Debian packages are missing; the package
# lists are read only when something is. Output goes to standard error.
quillory_install_missing() {
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        quillory_log "not a Debian system: make sure these are installed: $*"
        return 0
    fi
    local missing
    missing=$(quillory_missing_packages "$@" | tr '\n' ' ')
    if [[ -z ${missing// /} ]]; then
        return 0
    fi
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        if ! command -v sudo >/dev/null; then
            quillory_log "missing packages (install them as root): $missing"
            return 1
        fi
        sudo=(sudo)
    fi
    quillory_log "installing: $missing"
    # shellcheck disable=SC2086
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null >&2 ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing </dev/null >&2; then
        quillory_log "could not install: $missing"
        return 1
    fi
}

# The benchmark scripts' arguments (--runs N, --markdown FILE), kept in
# bench_arguments for scripts/bench_pairs.py.
quillory_bench_arguments() {
    bench_arguments=()
    while [[ $# -gt 0 ]]; do
        case $1 in
        --runs | --markdown) bench_arguments+=("$1" "$2"); shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
        esac
    done
}

# The program a benchmark times: QUILLORY_BENCH_PROGRAM when set (another
# build, to compare), else the release preset's, built first.
quillory_bench_program() {
    if [[ -n ${QUILLORY_BENCH_PROGRAM:-} ]]; then
        echo "$QUILLORY_BENCH_PROGRAM"
        return
    fi
    (cd "$QUILLORY_ROOT" && cmake --preset release >&2 &&
        cmake --build --preset release -j "$QUILLORY_JOBS" >&2) || exit 1
    echo "$QUILLORY_ROOT/build/release/quillory"
}
