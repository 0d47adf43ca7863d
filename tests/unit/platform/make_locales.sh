#!/bin/sh
# Makes the Japanese locales the code page tests also run in, in folder $1
# (their LOCPATH): ja_JP.SJIS and ja_JP.EUC-JP.
set -u
mkdir -p "$1" || exit 1
for pair in SJIS:SHIFT_JIS EUC-JP:EUC-JP; do
    name=${pair%%:*}
    charmap=${pair#*:}
    # localedef fails its status on the warning that Shift_JIS is not ASCII
    # compatible; -c writes the locale all the same.
    localedef -c -i ja_JP -f "$charmap" "$1/ja_JP.$name" >/dev/null 2>&1
    if [ ! -e "$1/ja_JP.$name/LC_CTYPE" ]; then
        echo "localedef could not make ja_JP.$name (the locales package has the sources)" >&2
        exit 1
    fi
done
