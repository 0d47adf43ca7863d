#!/usr/bin/env python3
"""The -i encoding guess measured on Japanese text: samples of each length
(8 to 4096 bytes) in UTF-8, Shift_JIS, EUC-JP and ISO-2022-JP go through
`quillory -i FILE -o` and must come out as the text they encode; beside it,
how often `nkf --guess` names the encoding (when nkf is installed).

The text is the Japanese manual pages (manpages-ja) where they are installed,
else generated; Python's own codecs make the files, so the program is checked
against converters that are none of its own. Fails when a sample of 64 bytes
or more comes out wrong, or when short samples come out right less often
than nkf guesses them.
"""

import argparse
import glob
import gzip
import os
import random
import shutil
import subprocess
import sys
import tempfile

ENCODINGS = [("UTF-8", "utf-8"), ("Shift_JIS", "cp932"), ("EUC-JP", "euc_jp"),
             ("ISO-2022-JP", "iso2022_jp")]
# Rows of text that only some encodings hold: half-width katakana (EUC-JP
# after SS2) and JIS X 0212 kanji (EUC-JP after SS3), in the corpus's text.
EXTRA_ROWS = [("Shift_JIS", "cp932", "half-width kana"), ("EUC-JP", "euc_jp", "half-width kana"),
              ("EUC-JP", "euc_jp", "JIS X 0212")]
LENGTHS = [8, 12, 16, 24, 32, 48, 64, 128, 256, 512, 1024, 2048, 4096]
# What nkf --guess names each encoding.
NKF_NAMES = {"UTF-8": ("UTF-8",), "Shift_JIS": ("Shift_JIS", "CP932", "Windows-31J"),
             "EUC-JP": ("EUC-JP", "CP51932", "eucJP-ms"), "ISO-2022-JP": ("ISO-2022-JP",)}


def keeps(character):
    """A character every encoding here holds, which each converter reads alike."""
    if ord(character) < 0x20 and character not in "\n":
        return False
    try:
        for _, codec in ENCODINGS:
            if character.encode(codec).decode(codec) != character:
                return False
        # Code page 932 and plain Shift_JIS agree on it (the program reads 932).
        return character.encode("shift_jis").decode("cp932") == character
    except (UnicodeError, LookupError):
        return False


def corpus():
    text = []
    for page in sorted(glob.glob("/usr/share/man/ja/man1/*.1.gz"))[:200]:
        try:
            with gzip.open(page, "rt", encoding="utf-8") as source:
                text.append(source.read())
        except (OSError, UnicodeError):
            continue
    joined = "".join(text)
    if sum(1 for c in joined if ord(c) > 0x3000) < 20000:
        # Generated: kana, kanji and ASCII words, as a Japanese text mixes them.
        rng = random.Random(7)
        words = ["日本語", "文字", "変換", "設定", "ファイル", "クリップボード", "です", "ます",
                 "これは", "それを", "して", "ください", "引用", "返信", "メール", "漢字",
                 "ひらがな", "カタカナ", "text", "mail", "2026", "、", "。", "（例）", " "]
        joined = "".join(rng.choice(words) + ("\n" if rng.random() < 0.05 else "")
                         for _ in range(200000))
    return "".join(c for c in joined if keeps(c))


def mixed(text, rng, extra):
    """The corpus with half-width katakana or JIS X 0212 kanji strewn in."""
    if extra == "half-width kana":
        pool = [chr(c) for c in range(0xFF66, 0xFF9E)]
    else:
        pool = [chr(c) for c in range(0x4E00, 0x9FA0)
                if len(chr(c).encode("euc_jp", "ignore")) == 3 and not can_encode(chr(c), "cp932")]
    out = []
    for character in text[:400000]:
        out.append(character)
        if rng.random() < 0.08:
            out.append(rng.choice(pool))
    return "".join(out)


def can_encode(character, codec):
    try:
        character.encode(codec)
        return True
    except UnicodeError:
        return False


def sample(text, rng, codec, size):
    """The longest piece of text at a random place whose encoding fits in size
    bytes, holding something that is not ASCII (any decoder reads ASCII)."""
    for _ in range(50):
        piece = piece_at(text, rng.randrange(0, len(text) - 2 * size), codec, size)
        if any(ord(c) > 0x7F for c in piece):
            return piece
    return piece


def piece_at(text, start, codec, size):
    low, high = 1, 2 * size
    while low < high:
        middle = (low + high + 1) // 2
        if len(text[start:start + middle].encode(codec)) <= size:
            low = middle
        else:
            high = middle - 1
    return text[start:start + low]


def nkf_guess(path):
    done = subprocess.run(["nkf", "--guess", path], capture_output=True, timeout=10)
    return done.stdout.decode(errors="replace").split(" ")[0].strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--samples", type=int, default=12, help="samples of each encoding and length")
    parser.add_argument("--work-dir", default=None)
    args = parser.parse_args()
    work = args.work_dir or tempfile.mkdtemp(prefix="quillory-guess-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    nkf = shutil.which("nkf") is not None
    text = corpus()
    rng = random.Random(2026)
    path = os.path.join(work, "sample.txt")
    failures = []
    print("%-30s %6s  %-9s %-9s" % ("encoding", "bytes", "quillory", "nkf" if nkf else ""))
    rows = [(name, codec, None) for name, codec in ENCODINGS] + EXTRA_ROWS
    texts = {None: text}
    for name, codec, extra in rows:
        if extra not in texts:
            texts[extra] = mixed(text, rng, extra)
        for size in LENGTHS:
            right = guessed = 0
            for _ in range(args.samples):
                piece = sample(texts[extra], rng, codec, size)
                data = piece.encode(codec)
                with open(path, "wb") as sample_file:
                    sample_file.write(data)
                done = subprocess.run([args.program, "-i", path, "-o"], capture_output=True,
                                      env=env, timeout=30)
                ascii_only = all(b < 0x80 for b in data) and b"\x1b" not in data
                if done.returncode == 0 and done.stdout.decode("utf-8", "replace") == piece:
                    right += 1
                elif len(data) >= 64:
                    failures.append("%s, %d bytes: %r came out as %r" %
                                    (name, len(data), piece[:30],
                                     done.stdout.decode("utf-8", "replace")[:30]))
                if nkf and (ascii_only or nkf_guess(path) in NKF_NAMES[name]):
                    guessed += 1
            shown = "%d/%d" % (right, args.samples)
            label = name if extra is None else "%s, %s" % (name, extra)
            print("%-30s %6d  %-9s %-9s" % (label, size, shown,
                                             "%d/%d" % (guessed, args.samples) if nkf else ""))
            if nkf and size < 64 and right < guessed:
                failures.append("%s, %d bytes: right %d times, nkf %d" % (label, size, right, guessed))
    for failure in failures:
        print("FAIL  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
