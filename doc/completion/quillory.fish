# fish completion for quillory: options, the stored tags after -l, -s and -p
# (from `quillory --list`), file names after -i and -o.

function __quillory_tags
    set -l program (commandline -opc)[1]
    command $program --list 2>/dev/null
end

complete -c quillory -f
complete -c quillory -o r -d 'read the clipboard'
complete -c quillory -o t -x -d 'the text itself'
complete -c quillory -o l -x -a '(__quillory_tags)' -d 'load the clip stored under a tag'
complete -c quillory -o i -r -F -d 'read standard input or a file'
complete -c quillory -o c -d 'write the clipboard'
complete -c quillory -o s -x -a '(__quillory_tags)' -d 'store the text under a tag'
complete -c quillory -o o -r -F -d 'write standard output or a file'
complete -c quillory -o p -x -a '(__quillory_tags)' -d 'exchange the text with a stored clip'
complete -c quillory -o wu -d 'upper-case ASCII letters'
complete -c quillory -o wl -d 'lower-case ASCII letters'
complete -c quillory -o wc -d 'capitalise every word'
complete -c quillory -o wv -d 'lower-case the first letter of each word'
complete -c quillory -o ws -d 'keep only letters, digits and _'
complete -c quillory -o wx -d 'remove every _'
complete -c quillory -o wa -d 'put _ between a lower-case letter or digit and a capital'
complete -c quillory -o ms -d 'rewrite quote marks in the standard form'
complete -c quillory -o ma -d 'add one quote level'
complete -c quillory -o md -d 'remove one quote level'
complete -c quillory -o mx -d 'remove every quote mark'
complete -c quillory -o mr -d 're-wrap paragraphs at WrapColumn'
complete -c quillory -o az -d 'ASCII and half-width kana to full width'
complete -c quillory -o ak -d 'half-width kana to full width'
complete -c quillory -o aa -d 'full-width ASCII to ASCII'
complete -c quillory -o ah -d 'full-width ASCII and kana to half width'
complete -c quillory -o ag -d 'katakana to hiragana'
complete -c quillory -o an -d 'hiragana to katakana'
complete -c quillory -o ac -d 'remove control characters'
complete -c quillory -o as -d 'remove white space and control characters'
complete -c quillory -o ax -d 'remove everything that is not ASCII'
complete -c quillory -s h -l help -d 'show every option'
complete -c quillory -l version -d 'show the version'
complete -c quillory -l list -d 'list the tags of the clip store'
complete -c quillory -l primary -d 'use the PRIMARY selection instead of CLIPBOARD'
complete -c quillory -l sensitive -d 'mark the text as a secret that clipboard histories skip'
complete -c quillory -l clear -x -d 'empty the clipboard that many seconds (1 to 3600) later'
