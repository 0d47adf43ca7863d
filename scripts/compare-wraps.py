#!/usr/bin/env python3
"""Counts what five ways of re-wrapping do wrong on one quoted reply that mixes
Japanese and English: -mw and -mr of quillory, fold -w70, fmt -w70, nkf -f70.

    scripts/compare-wraps.py [quillory]      (default build/native/quillory)

Per tool, on its output:
  glued words    two words that stood apart (across a line break) now touch
  split words    a line ends inside a word (not a URL) that the next one ends
  split URLs     the same inside a URL
  kinsoku        lines that start with what may not start one (。、」ー small
                 kana...) or end with an opening bracket
  over-wide      lines wider than 70 columns (East Asian Width; accented
                 letters one column), quote marks included
  marks moved    quote marks that landed inside a line's text
  cut chars      line breaks inside a UTF-8 character
"""

import os
import subprocess
import sys
import tempfile
import unicodedata

SAMPLE = """\
> Please see the attached
> file. We would like to start the installation of the new release on Monday
> morning, before the meeting with the whole team.
> The document is at https://example.com/very/long/path/to/the/document/index.html
> and the notes at https://example.com/notes です。
>
> 明日の会議の資料を添付しましたので、ご確認をお願いいたします。資料の内容について
> ご不明な点がありましたら、お気軽にご連絡ください。よろしくお願いします。なお「会議室の
> 予約」は済んでいます。ちょっとした変更があればメールで連絡します。
>
> Éléphant élégant, über straße, déjà vu, café crème, naïve résumé façade,
> a well-known and/or long-standing issue with the installer.
>> 前回のメールで「インストールの手順」について質問しました。Windows版と
>> Linux版の違いについても教えてください。
"""

WIDTH = 70
NO_LINE_START = set("。、，．・：；！？」』）】〕〉》｝］ー々ゝゞヽヾぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ"
                    "｡､｣ｰｧｨｩｪｫｯｬｭｮ")
NO_LINE_END = set("「『（【〔〈《｛［｢")


def columns(line):
    count = 0
    for char in line:
        if unicodedata.category(char) in ("Mn", "Me", "Cf"):
            continue
        width = unicodedata.east_asian_width(char)
        if width in ("W", "F"):
            count += 2
        else:
            count += 1
    return count


def content(line):
    """The line without its quote marks and the blanks after them."""
    i = 0
    while i < len(line) and line[i] in "> ":
        i += 1
    return line[i:]


def is_word_char(char):
    """Latin text, where a line may break only at blanks."""
    return (char.isascii() and not char.isspace()) or (char.isalpha() and columns(char) == 1)


def stream(data):
    """The bytes that are neither blanks, line breaks nor quote marks, each
    with what stood before it: 0 nothing, 1 blanks, 2 a line break."""
    out, before = [], 2
    for byte in data:
        if byte in b"\r\n":
            before = 2
        elif byte in b" \t":
            before = max(before, 1)
        elif byte == ord(">"):
            before = max(before, 1)
        else:
            out.append((byte, before))
            before = 0
    return out


def count(output):
    source = SAMPLE.encode()
    # Which character each byte of the sample belongs to, and its source token.
    owner, char_index, token_of, token = [], -1, [], 0
    in_token = False
    for char in SAMPLE:
        char_index += 1
        if char.isspace() or char == ">":
            in_token = False
            continue
        if not in_token:
            token += 1
            in_token = True
        for _ in char.encode():
            owner.append((char_index, char))
            token_of.append(token)
    tokens, seen = {}, set()
    for (index, char), number in zip(owner, token_of):
        if index not in seen:
            seen.add(index)
            tokens[number] = tokens.get(number, "") + char
    src, out = stream(source), stream(output)
    if [b for b, _ in src] != [b for b, _ in out]:
        raise SystemExit("the output does not hold the sample's characters in order")
    glued = split_words = split_urls = cut = 0
    for i in range(1, len(src)):
        (prev_index, prev_char), (index, char) = owner[i - 1], owner[i]
        if prev_index == index and out[i][1] > 0:
            cut += 1
        if not (is_word_char(prev_char) and is_word_char(char)):
            continue
        if src[i][1] > 0 and out[i][1] == 0:
            glued += 1
        elif src[i][1] == 0 and out[i][1] == 2:
            if "://" in tokens[token_of[i]]:
                split_urls += 1
            else:
                split_words += 1
    text = output.decode("utf-8", "replace")
    lines = [line.rstrip("\r") for line in text.split("\n")]
    kinsoku = wide = marks = 0
    for line in lines:
        body = content(line).rstrip()
        marks += body.count(">")
        if columns(line) > WIDTH:
            wide += 1
        if body and (body[0] in NO_LINE_START or body[-1] in NO_LINE_END):
            kinsoku += 1
    return glued, split_words, split_urls, kinsoku, wide, marks, cut


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "native", "quillory")
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        sample = SAMPLE.encode()
        runs = [
            ("quillory -mw", [program, "-i", "-mw", "-o"]),
            ("quillory -mr", [program, "-i", "-mr", "-o"]),
            ("fold -w70", ["fold", "-w70"]),
            ("fmt -w70", ["fmt", "-w70"]),
            ("nkf -f70", ["nkf", "-w", "-f70"]),
        ]
        print("%-14s %6s %6s %6s %8s %10s %12s %10s" % ("", "glued", "split", "URLs", "kinsoku",
                                                       "over-wide", "marks moved", "cut chars"))
        for name, command in runs:
            output = subprocess.run(command, input=sample, stdout=subprocess.PIPE, env=env,
                                    check=True).stdout
            print("%-14s %6d %6d %6d %8d %10d %12d %10d" % ((name,) + count(output)))
            if "-v" in sys.argv:
                print(output.decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
