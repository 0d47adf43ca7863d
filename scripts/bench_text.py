#!/usr/bin/env python3
"""The benchmarks' text: a deterministic mix of hiragana, katakana, half-width
kana, full-width letters, ASCII words, quote marks and line breaks.

    bench_text.py SIZE FILE [--line-end CRLF] [--no-double-quote]

SIZE is in bytes (suffixes k and m: KiB and MiB); the text is cut at a
character boundary and padded with ASCII to the exact size.
"""

import sys

WORDS = ["hello", "world", "fooBar", "parse_XML_data", "o'neil-smith", "Meeting", "schedule,",
         "\"quoted\"", "'single'", "こんにちは", "ありがとう", "がっこう", "でしょうか",
         "コーヒー", "データベース", "ヴァイオリン", "ｶﾞｷﾞｸﾞ", "ﾊﾟｿｺﾝ", "ﾃｽﾄ", "ｳﾞｨｰﾅｽ",
         "ＡＢＣ", "ｆｕｌｌ", "１２３", "（注）", "日本語", "「確認」", "、", "。"]
QUOTES = ["", "", "", "> ", "> > ", "＞", "＞ "]


def text(size, line_end="\n", double_quote=True):
    words = WORDS if double_quote else [w.replace('"', "'") for w in WORDS]
    state = 20261224

    def pick(bound):
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (state >> 8) % bound

    out = bytearray()
    while len(out) <= size:
        quote = QUOTES[pick(len(QUOTES))]
        line = quote + " ".join(words[pick(len(words))] for _ in range(3 + pick(10)))
        out += (line + line_end).encode()
    cut = size
    while cut > 0 and (out[cut] & 0xC0) == 0x80:
        cut -= 1
    return bytes(out[:cut]) + b"x" * (size - cut)


def parse_size(word):
    scale = {"k": 1 << 10, "m": 1 << 20}.get(word[-1].lower(), 1)
    return int(word[:-1] if scale > 1 else word) * scale


if __name__ == "__main__":
    args = sys.argv[1:]
    line_end = "\r\n" if "--line-end" in args and args[args.index("--line-end") + 1] == "CRLF" else "\n"
    data = text(parse_size(args[0]), line_end, "--no-double-quote" not in args)
    with open(args[1], "wb") as f:
        f.write(data)
