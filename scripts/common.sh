# shellcheck shell=bash disable=SC2034
# Shared by the scripts in this folder; sourced, not run.

QUILLORY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUILLORY_JOBS=${QUILLORY_JOBS:-$(nproc 2>/dev/null || echo 2)}  # set it to share the machine

# Building and running the POSIX program: the compiler, CMake,
# libwayland-client (the program speaks to a Wayland compositor's
# data-control clipboard through it; X11 it speaks itself), the Wayland
# clipboard tools it calls where a compositor lacks data-control, and
# notify-send.
QUILLORY_RUN_PACKAGES="cmake make g++ libwayland-dev wl-clipboard libnotify-bin"
# The native preset configures tests and benchmarks too: GoogleTest sources,
# Google Benchmark, libxcb and the X11 headers of the tests' own clients and
# helpers, and Python for the end-to-end runners.
QUILLORY_NATIVE_PACKAGES="$QUILLORY_RUN_PACKAGES googletest libgtest-dev libbenchmark-dev
    libxcb1-dev libx11-dev python3"
# Testing all three presets adds the Windows cross compiler, Wine, a virtual X
# display with tools that drive it, xclip (the independent X11 clipboard tool
# the tests check against) and the X11 readers with limits of their own (xsel,
# and Tk through python3-tk), a headless Wayland compositor, the Unicode
# data the kana tests compare against, the manual page checker, the Debian
# package tools (with file, which CPack needs to find the library dependencies,
# and lintian, which checks the package as Debian would), the debugger that
# reads the crash dumps, the locale sources the code page tests make
# Japanese locales from, the shells whose completion scripts are checked, and
# nkf, whose encoding guess the -i guess is measured against.
QUILLORY_TEST_PACKAGES="$QUILLORY_NATIVE_PACKAGES g++-mingw-w64-x86-64-posix wine wine64
    xvfb xdotool x11-utils xclip xsel python3-tk sway weston unicode-data groff-base dpkg-dev file lintian gdb
    locales zsh fish nkf"
# ICU, whose line breaking the -mw tests compare with.
QUILLORY_TEST_PACKAGES="$QUILLORY_TEST_PACKAGES libicu-dev"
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
# bench_arguments for scripts/bench_pairs.py; --only posix|windows sets
# bench_only to leave the other table out.
quillory_bench_arguments() {
    bench_arguments=()
    bench_only=
    while [[ $# -gt 0 ]]; do
        case $1 in
        --runs | --markdown) bench_arguments+=("$1" "$2"); shift 2 ;;
        --only) bench_only=$2; shift 2 ;;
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

# Sets up the Windows rows of a benchmark in folder $1: builds Quillory.exe
# (or takes QUILLORY_BENCH_EXE) and the minimal peers, starts a Wine session
# of the mingw build's prefix with a process that keeps Wine's clipboard
# alive, and sets bench_wine (the 64-bit loader, which skips the 32-bit one
# /usr/bin/wine starts first), bench_exe and bench_peers (the peers' folder).
# quillory_bench_wine_stop ends the session.
quillory_bench_wine_start() {
    local work=$1
    (cd "$QUILLORY_ROOT" && cmake --preset mingw >&2 &&
        cmake --build --preset mingw -j "$QUILLORY_JOBS" --target quillory_program \
            minimal_upper minimal_store set_clipboard clipboard_keeper >&2) || exit 1
    bench_exe=${QUILLORY_BENCH_EXE:-$QUILLORY_ROOT/build/mingw/Quillory.exe}
    bench_peers=$QUILLORY_ROOT/build/mingw/tests/bench/win
    bench_wine=/usr/lib/wine/wine64
    [[ -x $bench_wine ]] || bench_wine=wine
    bench_prefix=$QUILLORY_ROOT/build/mingw/wine-prefix
    "$QUILLORY_ROOT/cmake/wine-emulator.sh" --prefix="$bench_prefix" --start || exit 1
    export WINEPREFIX=$bench_prefix WINEDEBUG=-all
    "$bench_wine" "$QUILLORY_ROOT/build/mingw/tests/e2e/win_helpers/clipboard_keeper.exe" \
        </dev/null >/dev/null 2>&1 &
    bench_keeper=$!
    sleep 1
    mkdir -p "$work"
}

quillory_bench_wine_stop() {
    if [[ -n ${bench_keeper:-} ]]; then
        kill "$bench_keeper" 2>/dev/null
        wait "$bench_keeper" 2>/dev/null
    fi
    if [[ -n ${bench_prefix:-} ]]; then
        "$QUILLORY_ROOT/cmake/wine-emulator.sh" --prefix="$bench_prefix" --stop
    fi
}

# Starts a private Xvfb display for a benchmark (its number in $1/display)
# and exports DISPLAY; quillory_bench_cleanup stops it, the Wine session, and
# removes the folder $bench_work.
quillory_bench_display() {
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 640x480x24 3>"$1/display" \
        </dev/null >/dev/null 2>&1 &
    bench_xvfb=$!
    for _ in $(seq 100); do
        [[ -s $1/display ]] && break
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$1/display")
    export DISPLAY
}

quillory_bench_cleanup() {
    quillory_bench_wine_stop
    if [[ -n ${bench_xvfb:-} ]]; then
        kill "$bench_xvfb" 2>/dev/null
        wait "$bench_xvfb" 2>/dev/null
    fi
    if [[ -n ${bench_work:-} ]]; then
        rm -rf "$bench_work"
    fi
}
