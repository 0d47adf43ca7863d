#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# The MinGW build sets it as CMAKE_CROSSCOMPILING_EMULATOR, so ctest and test
# discovery go through it.
#
#   wine-emulator.sh --prefix=DIR PROGRAM [ARGS...]   run PROGRAM under Wine
#   wine-emulator.sh --prefix=DIR --start             create the prefix, start the session
#   wine-emulator.sh --prefix=DIR --stop              end the session (wineserver -k)
#
# The prefix is created on first use, under a lock, with Wine's crash debugger
# turned off so that a crashing test ends instead of waiting for a user.
set -uo pipefail

prefix=
case "${1:-}" in
--prefix=*) prefix=${1#--prefix=}; shift ;;
esac
if [[ -z $prefix || $# -eq 0 ]]; then
    echo "usage: $0 --prefix=DIR (--start | --stop | PROGRAM [ARGS...])" >&2
    exit 2
fi
mkdir -p "$(dirname "$prefix")" || exit 1
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

export WINEPREFIX=$prefix
export WINEDEBUG=${QUILLORY_WINEDEBUG:--all}
# No Mono or Gecko installer dialog while the prefix is created, no menu
# entries written into the user's desktop, and no debugger for a crash: Wine's
# own takes half a minute over its backtrace.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# A session ends on its own this long after its last Windows process.
persist_seconds=${QUILLORY_WINE_PERSIST:-60}

# Named for the settings made: a prefix made with fewer is set up again.
ready_mark=$prefix/.quillory-ready-nodebugger

create_prefix() {
    # A hung first start would hold the lock, and every test, until ctest's timeout.
    timeout 300 wineboot -i || return 1
    local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    # Auto 0 would ask "Do you wish to debug it?" in a message box that waits
    # for a user; with Auto 1 Wine starts its default debugger, which the
    # overrides above keep from starting, and the process simply ends.
    wine reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f || return 1
    wine reg delete "$aedebug" /v Debugger /f  # fails when there is none
    # Should the debugger run after all, its crash dialog must not wait on the display.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f || return 1
    touch "$ready_mark"
}

# The first Windows process of a session starts Wine's services, which keep
# the descriptors they inherit: started under ctest they would hold its output
# pipe and make it wait for each test. So the session starts here, with every
# descriptor on /dev/null.
start_session() {
    (
        flock 9
        # The lock descriptor stays with this shell: a server or service that
        # inherited it would hold the lock for the whole session.
        if [[ ! -e $ready_mark ]]; then
            if ! create_prefix </dev/null >"$prefix.log" 2>&1 9>&-; then
                echo "wine-emulator: could not create the Wine prefix $prefix (see $prefix.log)" >&2
                exit 1
            fi
            # Services started while the prefix was being made miss parts of
            # it (RpcSs fails, and every clipboard call then waits for it).
            wineserver -k </dev/null >/dev/null 2>&1 9>&-
        fi
        # Exit code 0: a server was started; 2: one runs already.
        if wineserver -p"$persist_seconds" </dev/null >/dev/null 2>&1 9>&-; then
            wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
        fi
        exit 0
    ) 9>"$prefix.lock"
}

case "$1" in
--start)
    start_session
    ;;
--stop)
    if [[ -d $prefix ]]; then
        wineserver -k </dev/null >/dev/null 2>&1
    fi
    exit 0
    ;;
*)
    start_session || exit 1
    # On a busy machine Wine's loader now and then fails to start a program at
    # all and ends with 127 before any of its code has run (no test program
    # ends so): such a start is tried again. The streams are passed through
    # as they are, since some programs look at what their output is.
    for attempt in 1 2 3; do
        wine "$@"
        code=$?
        if [[ $code -ne 127 ]]; then
            break
        fi
        echo "wine-emulator: Wine could not start $1 (try $attempt of 3)" >&2
        sleep 0.5
    done
    exit "$code"
    ;;
esac
