#!/usr/bin/env bash
# Loads each shell's completion script for quillory and asks it to complete
# `quillory -l ` against a profile with stored clips: the tags must come back,
# Japanese and blanks included.
#   check_completion.sh <program> <folder of the scripts> <work folder>
set -uo pipefail
program=$1
scripts=$2
work=$3

rm -rf "$work"
mkdir -p "$work/bin" "$work/config/Quillory"
ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$work/bin/quillory"
printf '[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nmemo=1\r\n日本語=2\r\ntwo words=3\r\n' \
    >"$work/config/Quillory/Quillory.ini"
export PATH="$work/bin:$PATH" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
expect_tags() {  # shell, what it completed (one a line)
    local shell=$1 got=$2 tag
    for tag in memo 日本語 "$3"; do
        grep -qxF -- "$tag" <<<"$got" || fail "$shell: '$tag' missing from: $(tr '\n' '|' <<<"$got")"
    done
}

bash -n "$scripts/quillory.bash" || fail "bash -n"
got=$(bash -c 'source "$1"; COMP_WORDS=(quillory -l ""); COMP_CWORD=2; _quillory; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$scripts/quillory.bash")
expect_tags bash "$got" 'two\ words'
got=$(bash -c 'source "$1"; COMP_WORDS=(quillory -w); COMP_CWORD=1; _quillory; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$scripts/quillory.bash")
grep -qx -- -wu <<<"$got" || fail "bash: -wu missing from the options: $got"

if command -v zsh >/dev/null; then
    zsh -n "$scripts/_quillory" || fail "zsh -n"
    # Outside a completion the helpers that zsh's completion system gives are stand-ins.
    got=$(zsh -f -c '_arguments() { :; }; _call_program() { shift; eval "$@"; }
        compadd() { print -rl -- "${(@P)2}"; }
        source "$1"; words=(quillory -l ""); _quillory_tags' _ "$scripts/_quillory")
    expect_tags zsh "$got" "two words"
else
    echo "zsh not installed: its script is not checked"
fi

if command -v fish >/dev/null; then
    fish -n "$scripts/quillory.fish" || fail "fish -n"
    got=$(fish -c 'source $argv[1]; complete -C "quillory -l "' "$scripts/quillory.fish" | cut -f1)
    expect_tags fish "$got" "two words"
    got=$(fish -c 'source $argv[1]; complete -C "quillory -w"' "$scripts/quillory.fish" | cut -f1)
    grep -qx -- -wu <<<"$got" || fail "fish: -wu missing from the options: $got"
else
    echo "fish not installed: its script is not checked"
fi

exit $failed
