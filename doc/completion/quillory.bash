# bash completion for quillory: options, the stored tags after -l, -s and -p
# (from `quillory --list`), file names after -i and -o.

_quillory_tags() {
    local tag
    while IFS= read -r tag; do
        if [[ $tag == "$1"* ]]; then
            COMPREPLY+=("$(printf '%q' "$tag")")
        fi
    done < <("$2" --list 2>/dev/null)
}

_quillory() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    -l | -s | -p)
        _quillory_tags "$cur" "${COMP_WORDS[0]}"
        return
        ;;
    -i | -o)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    -t | --clear)
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        local options="-r -t -l -i -c -s -o -p
            -wu -wl -wc -wv -ws -wx -wa -ms -ma -md -mx -mr
            -az -ak -aa -ah -ag -an -ac -as -ax
            -h --help --version --list --primary --sensitive --clear"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}

complete -F _quillory quillory
