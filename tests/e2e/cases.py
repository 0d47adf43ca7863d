"""The end-to-end cases, run by both runners (run_native.py, run_wine.py).

Each row: the command line, the clipboard before the run, the clipboard after
it, the exit code, and the message box the run shows; where a row says so,
also standard input, the standard output expected, files in the folder the
program runs in (before, and expected after), and the lines the POSIX program
prints on standard error (the Windows program prints none). Words are the argv form
of the native program; the Wine runner joins them into a Windows command line,
putting a word that holds blanks (or nothing) in double quotes. Rows whose
meaning depends on the Windows command line give it as written instead
(`command_line`, everything after the program name, or the whole line with
`whole_line`) and run under Wine only.
"""

import os
import re
import signal
from dataclasses import dataclass, field
from typing import Dict, List, Optional

# Clipboard states other than a text.
NO_OWNER = "<no owner>"          # nothing on the clipboard at all
NON_TEXT = "<image only>"        # the clipboard holds data, but no text
UNCHANGED = "<unchanged>"        # expected after: the run did not write it
OFFERED = "<offered as %s>%s"    # native: an owner offering a text only as one target


def offered(target, text):
    return OFFERED % (target, text)


def offer_of(state):
    """(target, text) of a state made by offered(), else None."""
    head = OFFERED.split("%s")[0]
    if not state.startswith(head) or ">" not in state:
        return None
    target, text = state[len(head):].split(">", 1)
    return target, text

# Wine: a Windows program owns the clipboard with a delay-rendered text and real
# "HTML Format" data, and declines to render the text, or answers no messages.
DECLINING_OWNER = "<owner declining to render>"
HUNG_OWNER = "<owner not answering>"

USAGE = ("Arguments = [-r|[-t] Text|-l [Tag]|-i [File]] [-c|-s [Tag]|-o [File]] [-p [Tag]]* "
         "[-wu|-wl|-wc|-wv|-ws|-wx|-wa]* [-ms|-ma|-md|-mx|-mr]* "
         "[-az|-ak|-aa|-ah|-ag|-an|-ac|-as|-ax]*  (--help: every option)")
# What -h and --help print on standard output.
HELP_PIECES = [b"Usage: quillory", b"-i [FILE]", b"-o [FILE]", b"--list", b"Profile:",
               b"Exit status:"]
# A text with blanks that the shell split into several words.
QUOTE_ADVICE = 'quote a text with spaces: -t "hello world"'


def _project_version():
    """The one version number, from the project() line of the top CMakeLists.txt."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top, encoding="utf-8") as cmake_file:
        return re.search(r"project\(Quillory VERSION ([0-9.]+)", cmake_file.read()).group(1)


VERSION_LINE = ("quillory %s\n" % _project_version()).encode()

# A file name in a row may begin with one of these to name a file in the
# program's profile folder (where the default profile Quillory.ini lives) or
# in the Quillory folder under the user's application-data folder ("$(User)").
# In the POSIX build the two are one folder.
PROFILE = "<profile>/"
APPDATA = "<appdata>/"
INI = PROFILE + "Quillory.ini"
# In a file's content: the row's folder, spelled as the program takes paths.
ROW = "<row>"


class Link:
    """A file of a row that is a symbolic link to another of its names
    (native runner only)."""

    def __init__(self, target):
        self.target = target


# What the first run creates: Program, and every other setting as a comment.
FIRST = (b"[Common]\r\n"
         b"Program=Quillory\r\n"
         b"// ConfigFile=       read the settings and clips from this profile instead"
         b" (\"$(User)\" is the user's folder for application data)\r\n"
         b"\r\n"
         b"[Clipboard]\r\n"
         b"// MaxLength=16768   the longest clipboard text taken, in UTF-16 units;"
         b" a longer one stops the run\r\n"
         b"// ClipFile=         the file of the clip store (none: this profile)\r\n"
         b"\r\n"
         b"[MailForm]\r\n"
         b"// ReplyMark=>       the quote mark -ma adds\r\n"
         b"// OtherMark=        more marks that count as quote marks, between commas\r\n"
         b"// AfterSpaces=1     blanks after a quote mark\r\n"
         b"// WrapColumn=70     the column -mr re-wraps at (full-width characters count two)\r\n"
         b"\r\n")

# The default clipboard read limit, in UTF-16 units.
MAX_LENGTH = 16768


def cut_line(units):
    return ("the clipboard holds %d units, more than MaxLength=%d; raise MaxLength in "
            "[Clipboard] of %sQuillory.ini to take it" % (units, MAX_LENGTH, PROFILE))


# A quoted reply mixing English, Japanese and a URL, and what -mw makes of it
# at the default WrapColumn 70.
MIXED_MAIL = ("> Please see the attached\r\n> file. 詳しくは https://example.com/docs/install.html "
              "を参照してください。\r\n>\r\n> 次の段落。").encode()
MIXED_MAIL_WRAPPED = ("> Please see the attached file. 詳しくは\r\n"
                      "> https://example.com/docs/install.html を参照してください。\r\n>\r\n"
                      "> 次の段落。\r\n").encode()


@dataclass
class Case:
    name: str
    args: List[str]
    before: str
    after: str
    exit_code: int = 0
    message: Optional[str] = None
    only: Optional[str] = None           # "native" (also run on Wayland) or "wine"
    command_line: Optional[str] = None   # Wine: the words after the program name, as written
    whole_line: Optional[str] = None     # Wine: the whole command line, program name included
    hold_ms: Optional[int] = None        # Wine: another program holds the clipboard open this long
    no_display: bool = False             # native: no clipboard can be reached
    no_tools: bool = False               # native: no clipboard tool on the PATH
    frozen_display: bool = False         # native: DISPLAY names an X server that never answers
    stale_wayland: bool = False          # native: WAYLAND_DISPLAY names a server that is gone
    stop_owner: bool = False             # native: the clipboard's owner is stopped, so reads hang
    x11_only: bool = False               # native: a row about X11 itself, not run on Wayland
    tags: List[str] = field(default_factory=list)
    stdin: Optional[bytes] = None        # standard input; None: none at all (Wine) or empty
    stdout: Optional[bytes] = None       # expected standard output; None: not looked at
    stdout_has: List[bytes] = field(default_factory=list)  # pieces standard output must hold
    stdout_to: Optional[str] = None      # native: "full" (/dev/full), "closed" or "pipe" (which
                                         # must reach its end within a second of the exit)
    errors: Optional[List[str]] = None   # native: the exact "quillory: " lines; None: not looked at
    files: Dict[str, bytes] = field(default_factory=dict)    # in the run's folder before it
    # Expected afterwards (None: the file must not exist); files not named are not looked at.
    files_after: Dict[str, Optional[bytes]] = field(default_factory=dict)
    interrupt: Optional[int] = None      # native: a signal sent to the program half a second in
    max_seconds: Optional[float] = None  # the run must end within this time
    # native: the PRIMARY selection before the run, and after it (None: not looked at)
    primary_before: Optional[str] = None
    primary_after: Optional[str] = None
    # Wine: another program copies this text between the run's read and its write.
    copy_during_run: Optional[str] = None
    # Wine: the program's folder cannot be written, as under Program Files.
    unwritable_program_folder: bool = False
    # Permission bits of files named in `files`, set before the run, and expected after it.
    modes: Dict[str, int] = field(default_factory=dict)
    modes_after: Dict[str, int] = field(default_factory=dict)


CASES = [
    # --- input sources ---
    # Writing back the same text would only drop the other forms it came in.
    Case("no arguments: the clipboard is left as it was", [], "hello", UNCHANGED, errors=[]),
    Case("an operation that changes nothing writes nothing", ["-wl"], "abc", UNCHANGED),
    Case("clipboard text is the default input", ["-wu"], "abc", "ABC"),
    Case("non-ASCII clipboard text survives the round trip", ["-wu"], "straße ｱｲ", "STRAßE ｱｲ"),
    Case("-r then -t: the later source wins", ["-r", "-t", "x"], "y", "x"),
    # Two texts, or -t without one, are mistakes: the clipboard stays.
    Case("-t with two words: a usage error", ["-t", "hello", "world", "-wu"], "keep", UNCHANGED,
         exit_code=1, errors=["more than one text ('hello', 'world'); " + QUOTE_ADVICE]),
    Case("positional then -t: a usage error", ["first", "-t", "second"], "keep", UNCHANGED,
         exit_code=1, errors=["more than one text ('first', 'second'); " + QUOTE_ADVICE]),
    Case("three words: a usage error", ["hello", "world", "again", "-wu"], "keep", UNCHANGED,
         exit_code=1, errors=["more than one text ('hello', 'world', 'again'); " + QUOTE_ADVICE]),
    Case("-t at the end: a usage error", ["-wu", "-t"], "keep", UNCHANGED, exit_code=1,
         errors=["-t needs a text after it; " + QUOTE_ADVICE]),
    Case("-t before an option: a usage error", ["-t", "-wu"], "keep", UNCHANGED, exit_code=1,
         errors=["-t needs a text after it; " + QUOTE_ADVICE]),
    Case("-c takes no value: the next word is the text", ["-c", "foo"], "keep", "foo"),
    Case("lone dash is an empty option", ["-", "foo"], "keep", "foo"),
    Case("-t with an empty value: empty text, clipboard not read", ["-t", ""], "keep", ""),
    Case("capital -H is no usage request", ["-H", "-t", "abc"], "keep", "abc"),
    Case("empty clipboard reads as an empty text", ["-wu", "-o"], NO_OWNER, UNCHANGED, stdin=b"",
         stdout=b""),
    Case("a clipboard without text is left alone: exit 1", ["-wu"], NON_TEXT, UNCHANGED, exit_code=1,
         errors=["the clipboard holds no text (only other data, such as an image)"]),
    # Owners that offer text in one target only.
    Case("text offered only as TEXT", ["-wu"], offered("TEXT", "text é"), "TEXT é", only="native",
         x11_only=True),
    Case("text offered only as a MIME type with the charset in capitals", ["-wu"],
         offered("text/plain;charset=UTF-8", "mime ü"), "MIME ü", only="native", x11_only=True),
    Case("text offered only as Latin-1 (STRING)", ["-wu"], offered("STRING", "éü a"), "éü A",
         only="native", x11_only=True, errors=[]),
    Case("a stale WAYLAND_DISPLAY beside a working X display: read", ["-wu"], "abc", "ABC",
         stale_wayland=True, only="native", x11_only=True, errors=[]),
    Case("a stale WAYLAND_DISPLAY beside a working X display: write", ["-t", "xyz"], "abc", "xyz",
         stale_wayland=True, only="native", x11_only=True, errors=[]),
    Case("text offered only as COMPOUND_TEXT is left alone: exit 1", ["-wu"],
         offered("COMPOUND_TEXT", "abc"), UNCHANGED, exit_code=1, only="native", x11_only=True,
         errors=["the clipboard holds text only in a form that cannot be read (COMPOUND_TEXT)"]),
    # The read limit bounds the work; a text over it stops the run before any output.
    Case("a clipboard text one unit over the limit is left alone: exit 1",
         ["-wu"], "a" * (MAX_LENGTH + 1), UNCHANGED, exit_code=1, errors=[cut_line(MAX_LENGTH + 1)]),
    Case("a clipboard text of exactly the limit is taken whole",
         ["-wu"], "a" * MAX_LENGTH, "A" * MAX_LENGTH, errors=[]),
    Case("a pair straddling the limit counts as cut", ["-wu"],
         "a" * (MAX_LENGTH - 1) + "\U0001F600", UNCHANGED, exit_code=1,
         errors=[cut_line(MAX_LENGTH + 1)]),
    Case("a pair that ends at the limit is taken whole", ["-wu"],
         "a" * (MAX_LENGTH - 2) + "\U0001F600", "A" * (MAX_LENGTH - 2) + "\U0001F600"),
    Case("a cut clipboard text is replaced by a later -t", ["-r", "-t", "x"],
         "a" * (MAX_LENGTH + 1), "x", errors=[]),
    Case("a clipboard text over the limit: no output at all, exit 1",
         ["-wu", "-s", "cut", "-o", "out.txt", "-o", "-c"], "a" * 19680, UNCHANGED, exit_code=1,
         stdin=b"", stdout=b"", files_after={"out.txt": None, INI: FIRST}, errors=[cut_line(19680)]),
    # --- stages walk the whole list ---
    Case("output and input written before the operation", ["-c", "-wu", "-t", "abc"], "keep", "ABC"),
    Case("-c given twice", ["-t", "abc", "-c", "-c"], "keep", "abc"),
    Case("an unknown option takes a value and does nothing", ["-t", "abc", "-wd", "foo"], "keep", "abc"),

    # --- families in combination, in command-line order ---
    Case("-wu then -az", ["-t", "abc", "-wu", "-az"], "keep", "ＡＢＣ"),
    Case("-az then -wu", ["-t", "abc", "-az", "-wu"], "keep", "ａｂｃ"),
    Case("word, mail and char ops in order", ["-t", "abc", "-wu", "-ma", "-az"], "keep", "＞ ＡＢＣ"),
    Case("the same ops in reverse order", ["-t", "abc", "-az", "-ma", "-wu"], "keep", "> ａｂｃ"),
    Case("-wa -wu on an identifier", ["-t", "fooBar", "-wa", "-wu"], "keep", "FOO_BAR"),
    Case("half-width kana from the command line", ["-t", "ｱｲｶﾞ", "-ak"], "keep", "アイガ"),
    # The reply mark is a recognised mark even without a profile.
    Case("quoting twice gives two marks", ["-t", "abc", "-ma", "-ma"], "keep", ">> abc"),
    Case("marks of either kind rewritten in the standard form", ["-ms"], "  >＞foo", ">> foo"),
    Case("-md removes one level", ["-md"], ">>> foo", ">> foo"),
    Case("-mx removes every mark", ["-t", ">>> foo", "-mx"], "keep", "foo"),
    Case("-as removes blanks", ["-as"], "a b\tc", "abc"),
    Case("after a lone -- every word is text", ["--", "-wu"], "keep", "-wu", only="native"),

    # --- the usage: printed where there is a standard output, else a box ---
    Case("-h prints the help and does nothing else", ["-t", "abc", "-wu", "-c", "-h"], "keep",
         UNCHANGED, stdin=b"", stdout_has=HELP_PIECES, errors=[], only="native"),
    Case("-h alone", ["-h"], "keep", UNCHANGED, message=USAGE, only="wine"),
    Case("-h after other options: only the box", ["-t", "abc", "-wu", "-c", "-h"], "keep", UNCHANGED,
         message=USAGE, only="wine"),
    Case("-h with an empty clipboard leaves it empty", ["-wu", "-h"], NO_OWNER, UNCHANGED,
         message=USAGE, only="wine"),
    Case("/? shows the usage as -h does", ["/?"], "keep", UNCHANGED, message=USAGE, only="wine"),
    Case("-h with a standard output prints the help", ["-h"], "keep", UNCHANGED, stdin=b"",
         stdout_has=HELP_PIECES, only="wine"),
    # Started from a shortcut or the Run box the program has no standard output.
    Case("--help without a standard output: the help in a box", ["--help"], "keep", UNCHANGED,
         message="Usage: quillory", only="wine"),
    Case("--version without a standard output: a box", ["--version"], "keep", UNCHANGED,
         message=VERSION_LINE.decode().strip(), only="wine"),
    Case("a failure is told on a redirected standard error", ["-t", "abc", "-wU", "-l", "a=b", "-o"],
         "keep", UNCHANGED, exit_code=1, stdin=b"", stdout=b"",
         errors=["ignoring unknown option -wU", "refusing the tag 'a=b': a tag cannot hold \"=\", "
                 "a line break or a zero character, nor begin with \"[\" or \"//\""]),
    Case("--help prints the full usage and does nothing else", ["-wu", "--help"], "keep", UNCHANGED,
         stdin=b"", stdout_has=HELP_PIECES),
    Case("--version prints the version of the project", ["--version"], "keep", UNCHANGED,
         stdin=b"", stdout=VERSION_LINE),
    Case("--help with nowhere to print: exit 1", ["--help"], "keep", UNCHANGED, exit_code=1,
         stdout_to="full", errors=["cannot write standard output: No space left on device"],
         only="native"),

    # --- standard input and output ---
    Case("-i reads standard input, -o writes standard output", ["-i", "-wu", "-o"], "keep", UNCHANGED,
         stdin=b"hello world", stdout=b"HELLO WORLD", errors=[]),
    Case("-o writes UTF-8", ["-t", "ｶﾞｯｺｳ", "-ak", "-o"], "keep", UNCHANGED,
         stdin=b"", stdout="ガッコウ".encode()),
    Case("-i reads to the end and keeps the line breaks", ["-i", "-o"], "keep", UNCHANGED,
         stdin=b"a\r\nb\n\n", stdout=b"a\r\nb\n\n"),
    Case("-i on an empty input gives an empty text", ["-i", "-wu", "-o"], "keep", UNCHANGED,
         stdin=b"", stdout=b""),
    Case("-i is no limit-bound clipboard read", ["-i", "-o"], "keep", UNCHANGED,
         stdin=b"a" * (MAX_LENGTH + 10), stdout=b"a" * (MAX_LENGTH + 10)),
    Case("-i then -t: the later source wins", ["-i", "-t", "x", "-o"], "keep", UNCHANGED,
         stdin=b"in", stdout=b"x"),
    Case("-i alone: the clipboard default output", ["-i", "-wu"], "keep", "ABC", stdin=b"abc"),
    Case("-o and -c: both written", ["-t", "abc", "-wu", "-o", "-c"], "keep", "ABC",
         stdin=b"", stdout=b"ABC"),
    Case("a full standard output: exit 1", ["-t", "abc", "-o"], "keep", UNCHANGED, exit_code=1,
         stdout_to="full", errors=["cannot write standard output: No space left on device"],
         only="native"),
    Case("a closed standard output: exit 1", ["-t", "abc", "-o"], "keep", UNCHANGED, exit_code=1,
         stdout_to="closed", errors=["cannot write standard output: Bad file descriptor"],
         only="native"),
    # As a filter ends when its reader has gone: the outputs before it stand.
    Case("a reader that went away ends the run by SIGPIPE, silently", ["-t", "x", "-c", "-o", "-s"],
         "keep", "x", exit_code=-signal.SIGPIPE, stdout_to="broken", errors=[],
         files_after={INI: FIRST}, only="native"),
    Case("--help into a reader that went away: SIGPIPE", ["--help"], "keep", UNCHANGED,
         exit_code=-signal.SIGPIPE, stdout_to="broken", errors=[], only="native"),
    Case("-i - and -o - are standard input and output", ["-i", "-", "-wu", "-o", "-"], "keep",
         UNCHANGED, stdin=b"abc", stdout=b"ABC", errors=[]),
    Case("a failed -o does not stop -c", ["-t", "abc", "-c", "-o"], "keep", "abc", exit_code=1,
         stdout_to="full", only="native"),
    # A GUI-subsystem program has standard handles only when they are redirected.
    Case("no standard output handle: -o fails", ["-t", "abc", "-o"], "keep", UNCHANGED, exit_code=1,
         only="wine"),
    Case("no standard input handle: -i fails, nothing written", ["-i", "-wu"], "keep", UNCHANGED,
         exit_code=1, only="wine"),

    # --- files ---
    Case("-i FILE and -o FILE", ["-i", "in.txt", "-wu", "-o", "out.txt"], "keep", UNCHANGED,
         files={"in.txt": b"abc \xe3\x81\x82"}, files_after={"out.txt": b"ABC \xe3\x81\x82"},
         errors=[]),
    Case("-i FILE with the clipboard default output", ["-i", "in.txt", "-wu"], "keep", "ABC",
         files={"in.txt": b"abc"}),
    Case("-o FILE and -c: both written", ["-t", "abc", "-c", "-o", "out.txt"], "keep", "abc",
         files_after={"out.txt": b"abc"}),
    # Files and standard input are decoded as the program's own text files are.
    Case("-i FILE in UTF-8 with a mark", ["-i", "in.txt", "-o"], "keep", UNCHANGED, stdin=b"",
         files={"in.txt": "\ufeffあa\r\n".encode("utf-8")}, stdout="あa\r\n".encode()),
    Case("-i FILE in Shift_JIS", ["-i", "old-sjis.txt", "-az", "-o"], "keep", UNCHANGED, stdin=b"",
         files={"old-sjis.txt": "ｶﾞｯｺｳ abc\r\n".encode("cp932")},
         stdout="ガッコウ ａｂｃ\r\n".encode()),
    Case("-i FILE in UTF-16LE with a mark", ["-i", "in.txt", "-o", "out.txt"], "keep", UNCHANGED,
         files={"in.txt": "\ufeffあ\r\nb".encode("utf-16-le")},
         files_after={"out.txt": "あ\r\nb".encode()}),
    Case("-i FILE in UTF-16LE without a mark", ["-i", "in.txt", "-o"], "keep", UNCHANGED, stdin=b"",
         files={"in.txt": "A\r\nあ\r\n".encode("utf-16-le")}, stdout="A\r\nあ\r\n".encode()),
    Case("standard input in Shift_JIS", ["-i", "-o"], "keep", UNCHANGED,
         stdin="かな".encode("cp932"), stdout="かな".encode()),
    Case("standard input in UTF-16LE with a mark", ["-i", "-wu", "-o"], "keep", UNCHANGED,
         stdin="\ufeffabc".encode("utf-16-le"), stdout=b"ABC"),
    Case("-i FILE of binary data: exit 1, nothing written", ["-i", "data.bin", "-o", "out.txt"],
         "keep", UNCHANGED, exit_code=1, files={"data.bin": b"GIF89a\xff\xfe\x00"},
         files_after={"out.txt": None},
         errors=["cannot read 'data.bin': it holds no text (binary data)"]),
    # The temporary file goes under a free name: the user's own "out.txt.tmp" stays.
    Case("-o FILE replaces the old file", ["-t", "new", "-o", "out.txt"], "keep", UNCHANGED,
         files={"out.txt": b"old text", "out.txt.tmp": b"mine"},
         files_after={"out.txt": b"new", "out.txt.tmp": b"mine", "out.txt.1.tmp": None}),
    Case("-i FILE and -o the same FILE", ["-i", "f.txt", "-wu", "-o", "f.txt"], "keep", UNCHANGED,
         files={"f.txt": b"abc"}, files_after={"f.txt": b"ABC", "f.txt.tmp": None}),
    Case("-i FILE that does not exist: exit 1, nothing written", ["-i", "missing.txt", "-wu"],
         "keep", UNCHANGED, exit_code=1,
         errors=["cannot read 'missing.txt': No such file or directory"]),
    # Root reads every file whatever its mode: a plain file in the place of a folder fails for all.
    Case("-i FILE under a plain file: exit 1", ["-i", "plain/in.txt", "-o", "out.txt"], "keep",
         UNCHANGED, exit_code=1, files={"plain": b"x"}, files_after={"out.txt": None},
         errors=["cannot read 'plain/in.txt': Not a directory"]),
    # POSIX names are bytes: a backslash is a character of a name, and a name that is no UTF-8
    # names that very file (the Python strings carry such bytes as surrogate escapes).
    Case("-o with a backslash writes that very name", ["-t", "NEW", "-o", "notes\\2024.txt"], "keep",
         UNCHANGED, files={"notes/2024.txt": b"old"},
         files_after={"notes/2024.txt": b"old", "notes\\2024.txt": b"NEW"}, only="native"),
    Case("-i with a backslash reads that very name", ["-i", "a\\b.txt", "-o"], "keep", UNCHANGED,
         files={"a\\b.txt": b"mine", "a/b.txt": b"other"}, stdout=b"mine", only="native"),
    Case("-i of a missing name with a backslash: the name as given", ["-i", "a\\none.txt", "-o"],
         "keep", UNCHANGED, exit_code=1, files={"a/none.txt": b"other"}, only="native",
         errors=["cannot read 'a\\none.txt': No such file or directory"]),
    Case("-o of a name that is no UTF-8 writes that very name", ["-t", "x", "-o", "caf\udce9.txt"],
         "keep", UNCHANGED, files={"caf\udce8.txt": b"keep"}, only="native",
         files_after={"caf\udce9.txt": b"x", "caf\udce8.txt": b"keep", "caf\ufffd.txt": None}),
    Case("-i of a name that is no UTF-8 reads that very name", ["-i", "r\udce9sum\udce9.txt", "-o"],
         "keep", UNCHANGED, files={"r\udce9sum\udce9.txt": b"cv"}, stdout=b"cv", only="native"),
    Case("-o FILE that cannot be created: exit 1", ["-t", "abc", "-o", "plain/out.txt"], "keep",
         UNCHANGED, exit_code=1, files={"plain": b"x"}, files_after={"plain": b"x"},
         errors=["cannot write 'plain/out.txt': Not a directory"]),
    Case("a failed -o FILE does not stop -c", ["-t", "abc", "-o", "plain/out.txt", "-c"], "keep",
         "abc", exit_code=1, files={"plain": b"x"}),

    # --- line breaks of the mail operations: the system's own ---
    Case("mail operations end lines with LF", ["-t", "a\nb", "-ma", "-o"], "keep", UNCHANGED,
         stdout=b"> a\n> b", only="native"),
    Case("re-wrap ends lines with LF", ["-i", "-mr", "-o"], "keep", UNCHANGED,
         stdin=b"> aaa\r\n> bbb\r\r\n\nccc", stdout=b"> aaabbb\n\nccc\n", only="native"),
    Case("re-wrap of a file into a file ends lines with LF", ["-i", "in.txt", "-mr", "-o", "out.txt"],
         "keep", UNCHANGED, files={"in.txt": b"> a\r\n> b\r\n"}, files_after={"out.txt": b"> ab\n"},
         only="native"),
    Case("mail operations end lines with CR LF", ["-t", "a\nb", "-ma", "-o"], "keep", UNCHANGED,
         stdin=b"", stdout=b"> a\r\n> b", only="wine"),
    Case("re-wrap ends lines with CR LF", ["-i", "-mr", "-o"], "keep", UNCHANGED,
         stdin=b"> aaa\r\n> bbb\r\r\n\nccc", stdout=b"> aaabbb\r\n\r\nccc\r\n", only="wine"),
    # Words and the URL stay whole, a quoted empty line ends a paragraph.
    Case("word re-wrap ends lines with LF", ["-i", "-mw", "-o"], "keep", UNCHANGED,
         stdin=MIXED_MAIL, stdout=MIXED_MAIL_WRAPPED.replace(b"\r\n", b"\n"), only="native"),
    Case("word re-wrap ends lines with CR LF", ["-i", "-mw", "-o"], "keep", UNCHANGED,
         stdin=MIXED_MAIL, stdout=MIXED_MAIL_WRAPPED, only="wine"),

    # --- what the POSIX program says on standard error, the run going on ---
    Case("an unknown option is named", ["-t", "abc", "-wU"], "keep", "abc",
         errors=["ignoring unknown option -wU"]),
    Case("an unknown option's value and the accepted spelling", ["-t", "a_b", "-wd", "foo"], "keep",
         "a_b", errors=["ignoring unknown option -wd and its value 'foo' (-wd is spelled -wx)"]),
    Case("the usage box's -x is -p", ["-t", "abc", "-x", "tag", "-ml"], "keep", "abc",
         errors=["ignoring unknown option -x and its value 'tag' (-x is spelled -p)",
                 "ignoring unknown option -ml (-ml is spelled -mx)"]),
    Case("an unknown long option is one line", ["-t", "abc", "--hel"], "keep", "abc",
         errors=["unknown option --hel (see --help)"]),
    Case("a run with nothing to say prints nothing", ["-t", "abc", "-wu", "-c"], "keep", "ABC",
         errors=[]),

    # --- the PRIMARY selection: every read and write of the run, CLIPBOARD untouched ---
    Case("--primary reads and writes PRIMARY", ["--primary", "-wu"], "clip", UNCHANGED,
         primary_before="selected ü", primary_after="SELECTED ü", errors=[], only="native"),
    Case("--primary with -o and -c", ["-r", "--primary", "-wc", "-o", "-c"], "clip", UNCHANGED,
         stdin=b"", stdout=b"Selected Words", primary_before="selected words",
         primary_after="Selected Words", errors=[], only="native"),
    Case("--primary -t puts the text in PRIMARY", ["--primary", "-t", "new"], "clip", UNCHANGED,
         primary_before="old", primary_after="new", errors=[], only="native"),

    # --- a clipboard that cannot be reached ---
    Case("no clipboard reachable: no write, exit 1", ["-wu"], "keep", UNCHANGED, exit_code=1,
         no_display=True, only="native",
         errors=["no display: neither WAYLAND_DISPLAY nor DISPLAY is set"]),
    Case("no clipboard reachable for the output: exit 1", ["-t", "abc"], "keep", UNCHANGED, exit_code=1,
         no_display=True, only="native",
         errors=["no display: neither WAYLAND_DISPLAY nor DISPLAY is set"]),
    # Neither X11 nor a compositor with data-control needs a clipboard tool.
    Case("X11 without clipboard tools", ["-wu"], "keep", "KEEP", no_tools=True, only="native",
         x11_only=True, errors=[]),
    Case("Wayland without clipboard tools", ["-wu"], "keep", "KEEP", no_tools=True,
         only="wayland", errors=[]),
    Case("Wayland without clipboard tools, for the output", ["-t", "abc"], "keep", "abc",
         no_tools=True, only="wayland", errors=[]),
    Case("an X server that never answers: no write, exit 1", ["-wu"], "keep", UNCHANGED,
         exit_code=1, frozen_display=True, only="native", x11_only=True,
         errors=["the clipboard did not answer within 3 seconds "
                 "(the program that holds it may be hung)"]),
    Case("an X server that never answers, for the output: exit 1", ["-t", "abc"], "keep",
         UNCHANGED, exit_code=1, frozen_display=True, only="native", x11_only=True,
         errors=["the clipboard did not answer within 3 seconds "
                 "(the program that holds it may be hung)"]),
    # The clipboard's owner process keeps no descriptor of the run.
    Case("a write piped into another program ends at once", ["-t", "x", "-c"], "keep", "x",
         stdout_to="pipe", only="native", errors=[]),
    Case("without a display -o still works", ["-t", "abc", "-wu", "-o"], "keep", UNCHANGED,
         stdout=b"ABC", no_display=True, errors=[], only="native"),
    Case("clipboard owner not answering: no write, exit 1", ["-wu"], "abc", UNCHANGED, exit_code=1,
         stop_owner=True, only="native",
         errors=["the clipboard did not answer within 3 seconds "
                 "(the program that holds it may be hung)"]),
    # The reading tool runs in a process group of its own, out of the terminal's
    # reach: the program ends it before it dies by the signal (a tool left
    # running shows among the standard error lines).
    Case("interrupted while the owner does not answer: no tool left (SIGINT)", ["-wu"], "abc",
         UNCHANGED, exit_code=-signal.SIGINT, stop_owner=True, interrupt=signal.SIGINT, only="native",
         errors=[]),
    Case("interrupted while the owner does not answer: no tool left (SIGTERM)", ["-wu"], "abc",
         UNCHANGED, exit_code=-signal.SIGTERM, stop_owner=True, interrupt=signal.SIGTERM,
         only="native", errors=[]),
    Case("interrupted while the owner does not answer: no tool left (SIGHUP)", ["-wu"], "abc",
         UNCHANGED, exit_code=-signal.SIGHUP, stop_owner=True, interrupt=signal.SIGHUP,
         only="native", errors=[]),
    Case("clipboard held briefly: the read is retried", ["-wu"], "abc", "ABC",
         hold_ms=300, only="wine"),
    Case("clipboard held briefly: the write is retried", ["-t", "xyz"], "abc", "xyz",
         hold_ms=300, only="wine"),
    # Free again while a write would still be retrying: a run that went on
    # after the failed read would put an empty text there.
    Case("clipboard held too long for the input: no write, exit 1", ["-wu"], "abc", UNCHANGED,
         exit_code=1, hold_ms=1800, only="wine"),
    Case("clipboard held too long for the output: exit 1", ["-t", "xyz"], "abc", UNCHANGED,
         exit_code=1, hold_ms=3000, only="wine"),

    Case("an owner that declines to render: no write, exit 1", ["-wu"], DECLINING_OWNER, UNCHANGED,
         exit_code=1, max_seconds=2.5, only="wine"),
    Case("an owner that does not answer: no write, exit 1", ["-wu"], HUNG_OWNER, UNCHANGED,
         exit_code=1, max_seconds=2.5, only="wine"),
    Case("a copy made while the run works is kept: exit 1", ["-wu"], "abc", "newer copy",
         exit_code=1, copy_during_run="newer copy", only="wine"),

    # --- the Windows command line as written ---
    Case("double quotes keep blanks in one value", [], "keep", "A B",
         command_line='-t "a b" -wu', only="wine"),
    Case("a quoted value may begin with a dash", [], "keep", "-x",
         command_line='-t "-x"', only="wine"),
    # -t then gets no text, a usage error: the clipboard stays.
    Case("an unquoted dash word is an option of its own", [], "keep", UNCHANGED, exit_code=1,
         command_line="-t -x", only="wine"),
    # Two texts, abc and def: a usage error.
    Case("text glued after a closing quote is the next word", [], "keep", UNCHANGED, exit_code=1,
         command_line='-t "abc"def', only="wine"),
    Case("a name with letters glued to it is another option", [], "abc", "ABC",
         command_line="-tHello world -wu", only="wine"),
    Case("a quote that is never closed runs to the end", [], "keep", "UNCLOSED -WU",
         command_line='-wu -t "unclosed -wu', only="wine"),
    Case("unbalanced quote in the program name: no arguments", [], "zz", UNCHANGED,
         whole_line='"Quillory.exe -t abc -wu', only="wine"),
    Case("-h inside double quotes is a value", [], "keep", "-h",
         command_line='-t "-h"', only="wine"),
]


# --- the profile and the clip store ---
PROGRAM = b"[Common]\r\nProgram=Quillory\r\n"
BIG_TEXT = "".join("line %07d of sixteen mebibytes\n" % i for i in range(524288))


def store(*entries):
    """The first-run profile with a SaveClip section holding entries (bytes)."""
    return FIRST + b"[SaveClip]\r\n" + b"".join(e + b"\r\n" for e in entries) + b"\r\n"


def encoded(text, codec, mark=b""):
    return mark + text.encode(codec)


# The same profile in four encodings: settings, clips, and a section after them.
_ENCODED_BEFORE = "[Common]\r\nProgram=Quillory\r\n[Other]\r\nname=カナ\r\n[SaveClip]\r\nold=古い\r\n"
_ENCODED_AFTER = ("[Common]\r\nProgram=Quillory\r\n[Other]\r\nname=カナ\r\n"
                  "[SaveClip]\r\nold=古い\r\nk=カフェ\r\n\r\n")
_ENCODINGS = [("Shift_JIS", "cp932", b""), ("UTF-16LE with mark", "utf-16-le", b"\xff\xfe"),
              ("UTF-16BE with mark", "utf-16-be", b"\xfe\xff"), ("UTF-8 with mark", "utf-8", b"\xef\xbb\xbf"),
              ("UTF-8 without mark", "utf-8", b"")]

CASES += [
    Case("first run creates the profile beside the program", ["-t", "x"], "keep", "x",
         files_after={INI: FIRST}),
    # Who may read a file is kept when a store or -o replaces it (under Wine too,
    # where the Windows program sees the bits only as a security descriptor).
    Case("a private profile stays private after a store", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: FIRST}, modes={INI: 0o600}, modes_after={INI: 0o600}),
    Case("a profile others may read stays so after a store", ["-t", "x", "-s", "k"], "keep",
         UNCHANGED, files={INI: FIRST}, modes={INI: 0o644}, modes_after={INI: 0o644}),
    Case("-o keeps a private target private", ["-t", "new", "-o", "out.txt"], "keep", UNCHANGED,
         files={"out.txt": b"old"}, modes={"out.txt": 0o600}, files_after={"out.txt": b"new"},
         modes_after={"out.txt": 0o600}),
    # The Windows program shows its box; the POSIX one prints one line naming the file.
    Case("profile without Program: box, clipboard untouched, exit 1", ["-t", "x"], "keep", UNCHANGED,
         exit_code=1, message="Bad format profile !!", files={INI: b"[Other]\r\nk=v\r\n"},
         files_after={INI: b"[Other]\r\nk=v\r\n"}, only="wine"),
    Case("profile with an empty Program: box, exit 1", ["-t", "x", "-s", "t"], "keep", UNCHANGED,
         exit_code=1, message="Bad format profile !!", files={INI: b"[Common]\r\nProgram=\r\n"},
         files_after={INI: b"[Common]\r\nProgram=\r\n"}, only="wine"),
    Case("profile without Program: one line, clipboard untouched, exit 1", ["-t", "x"], "keep",
         UNCHANGED, exit_code=1, files={INI: b"[Other]\r\nk=v\r\n"},
         files_after={INI: b"[Other]\r\nk=v\r\n"}, only="native",
         errors=["%s: not a Quillory profile (no [Common] section with Program=Quillory)" % INI]),
    Case("profile with an empty Program: one line, exit 1", ["-t", "x", "-s", "t"], "keep", UNCHANGED,
         exit_code=1, files={INI: b"[Common]\r\nProgram=\r\n"}, only="native",
         files_after={INI: b"[Common]\r\nProgram=\r\n"},
         errors=["%s: not a Quillory profile (no [Common] section with Program=Quillory)" % INI]),
    # A profile that cannot be read is not called a bad one: the cause is named.
    Case("profile that cannot be read: box with the cause, exit 1", ["-t", "x"], "keep", UNCHANGED,
         exit_code=1, message="Bad format profile !!", files={INI: b"x" * ((64 << 20) + 1) + b"\r\n" + FIRST},
         only="wine"),
    Case("profile that cannot be read: the cause, exit 1", ["-t", "x"], "keep", UNCHANGED,
         exit_code=1, files={INI: b"x" * ((64 << 20) + 1) + b"\r\n" + FIRST}, only="native",
         errors=["cannot read '%s': it holds a line longer than 64 MiB, which cannot be read" % INI]),
    Case("-h creates no profile", ["-h", "-s", "t"], "keep", UNCHANGED, stdin=b"",
         stdout_has=HELP_PIECES, files_after={INI: None}, only="native"),
    Case("-h creates no profile (the box)", ["-h", "-s", "t"], "keep", UNCHANGED, message=USAGE,
         files_after={INI: None}, only="wine"),
    Case("section and key names in any letter case", ["-t", "x"], "keep", "x",
         files={INI: b"[common]\r\nprogram=Quillory\r\n"}, files_after={INI: b"[common]\r\nprogram=Quillory\r\n"}),

    # settings
    # (A cut clipboard text is not written back: standard output shows the cut.)
    Case("MaxLength 0x100 reads 256 units", ["-o"], "a" * 256, UNCHANGED, stdin=b"",
         stdout=b"a" * 256, files={INI: PROGRAM + b"[Clipboard]\r\nMaxLength=0x100\r\n"}),
    # Settings written by hand read as the user meant them.
    Case("MaxLength with blanks around = reads as meant", ["-o"], "a" * 20000, UNCHANGED,
         stdin=b"", stdout=b"a" * 20000, errors=[],
         files={INI: PROGRAM + b"[Clipboard]\r\nMaxLength = 100000 \r\n"}),
    Case("MaxLength with a blank after = reads as meant", ["-o"], "a" * 20000, UNCHANGED,
         stdin=b"", stdout=b"a" * 20000, files={INI: PROGRAM + b"[Clipboard]\r\nMaxLength= 100000\r\n"}),
    Case("WrapColumn with a tab before = reads as meant", ["-t", "aaa bbb ccc", "-mr", "-o"], "keep",
         UNCHANGED, stdin=b"", stdout=b"aaa bbb \nccc\n", only="native",
         files={INI: PROGRAM + b"[MailForm]\r\nWrapColumn\t=8\r\n"}),
    Case("MaxLength that is no integer keeps the default, and says so", ["-wu"], "abc", "ABC",
         errors=["[Clipboard] MaxLength=100,000 is no integer: the default 16768 is used"],
         files={INI: PROGRAM + b"[Clipboard]\r\nMaxLength=100,000\r\n"}),
    # Past what one request to the X server holds: incremental transfers both ways.
    Case("16 MiB of text both ways, exact to the byte", ["-wu"], BIG_TEXT, BIG_TEXT.upper(),
         files={INI: PROGRAM + b"[Clipboard]\r\nMaxLength=20000000\r\n"}, only="native",
         errors=[]),
    Case("ReplyMark and AfterSpaces from the profile", ["-t", "abc", "-ma"], "keep", "|  abc",
         files={INI: PROGRAM + b"[MailForm]\r\nReplyMark=|\r\nAfterSpaces=2\r\n"}),
    Case("OtherMark pieces are trimmed and recognised", ["-t", "# a\n% b\n> c", "-mx"], "keep",
         "a\nb\nc", files={INI: PROGRAM + b"[MailForm]\r\nOtherMark= # ,\t%\r\n"}),
    # The mail operations pass over an empty mark, which would match everywhere.
    Case("an empty OtherMark piece hides no mark", ["-t", "> a\n＞ b", "-mx"], "keep",
         "a\nb", files={INI: PROGRAM + b"[MailForm]\r\nOtherMark=#,\r\n"}),
    Case("ConfigFile relative to the program's folder", ["-t", "abc", "-ma", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=sub\\other.ini\r\n",
                PROFILE + "sub/other.ini": b"[MailForm]\r\nReplyMark=|\r\n"},
         files_after={INI: PROGRAM + b"ConfigFile=sub\\other.ini\r\n",
                      PROFILE + "sub/other.ini": b"[MailForm]\r\nReplyMark=|\r\n[SaveClip]\r\nk=| abc\r\n\r\n"}),
    Case("ConfigFile absolute", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=<row>\\abs.ini\r\n", "abs.ini": b""},
         files_after={"abs.ini": b"[SaveClip]\r\nk=x\r\n\r\n"}),
    # No profile beside the program and none can be made: the user's own folder holds it.
    Case("a program folder the user cannot write: the profile in AppData, no wait",
         ["-t", "x", "-s", "k"], "keep", UNCHANGED, only="wine", unwritable_program_folder=True,
         max_seconds=5, files_after={INI: None, APPDATA + "Quillory.ini": store(b"k=x")}),
    Case("a profile beside an unwritable program still wins", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         only="wine", unwritable_program_folder=True, max_seconds=5, exit_code=1,
         files={INI: FIRST}, files_after={INI: FIRST, APPDATA + "Quillory.ini": None}),
    # Devices are no files: none is opened, and the run does nothing.
    Case("ConfigFile=COM1 is refused at once", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         exit_code=1, only="wine", max_seconds=5, files={INI: PROGRAM + b"ConfigFile=COM1\r\n"},
         files_after={INI: PROGRAM + b"ConfigFile=COM1\r\n"}),
    Case("ConfigFile=aux.ini in a folder is refused at once", ["-t", "x"], "keep", UNCHANGED,
         exit_code=1, only="wine", max_seconds=5,
         files={INI: PROGRAM + b"ConfigFile=sub\\aux.ini\r\n"}),
    Case("ClipFile=con.txt is refused at once", ["-t", "x", "-l", "k"], "keep", UNCHANGED,
         exit_code=1, only="wine", max_seconds=5,
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=con.txt\r\n"}),
    Case("-o COM2 is refused at once", ["-t", "x", "-o", "COM2"], "keep", UNCHANGED,
         exit_code=1, only="wine", max_seconds=5),
    Case("-o NUL discards the text", ["-t", "x", "-o", "nul"], "keep", UNCHANGED, only="wine",
         max_seconds=5),
    Case("ConfigFile with $(User)", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=$(User)\\user.ini\r\n"},
         files_after={APPDATA + "user.ini": b"[SaveClip]\r\nk=x\r\n\r\n"}),
    Case("ConfigFile with $(user) in small letters", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=$(user)\\user.ini\r\n"},
         files_after={APPDATA + "user.ini": b"[SaveClip]\r\nk=x\r\n\r\n"}),
    Case("an empty ConfigFile keeps the default profile", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=\r\n"},
         files_after={INI: PROGRAM + b"ConfigFile=\r\n[SaveClip]\r\nk=x\r\n\r\n"}),
    Case("ClipFile relative to a redirected profile", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"ConfigFile=sub\\other.ini\r\n",
                PROFILE + "sub/other.ini": b"[Clipboard]\r\nClipFile=..\\clips.ini\r\n"},
         files_after={PROFILE + "clips.ini": b"[SaveClip]\r\nk=x\r\n\r\n",
                      PROFILE + "sub/other.ini": b"[Clipboard]\r\nClipFile=..\\clips.ini\r\n"}),

    # the clip store
    Case("s stores under the tag and leaves the clipboard", ["-t", "a\tb\\c", "-s", "memo"], "keep",
         UNCHANGED, files_after={INI: store(b"memo=a\\tb\\\\c")}),
    Case("escapes on disk come back byte for byte", ["-l", "MEMO", "-o"], "keep", UNCHANGED,
         files={INI: store(b"memo=x\\r\\ny\\033z\\\\\\001\\177")}, stdout=b"x\r\ny\x1bz\\\x01\x7f"),
    Case("an unknown escape gives the letter alone", ["-l", "memo"], "keep", "aqb",
         files={INI: store(b"memo=a\\qb")}),
    Case("a tag in another letter case replaces the value and keeps the key's", ["-t", "new", "-s", "MEMO"],
         "keep", UNCHANGED, files={INI: store(b"memo=old", b"z=1")}, files_after={INI: store(b"memo=new", b"z=1")}),
    Case("the empty tag is Clipboard for s", ["-t", "x", "-s", ""], "keep", UNCHANGED,
         files_after={INI: store(b"Clipboard=x")}),
    Case("the empty tag is Clipboard for l", ["-l", ""], "keep", "y", files={INI: store(b"clipboard=y")}),
    Case("a copy made while the run works: -s still stores, -c is left out", ["-wu", "-s", "k", "-c"],
         "abc", "newer copy", exit_code=1, copy_during_run="newer copy", only="wine",
         files_after={INI: store(b"k=ABC")}),
    # A clipboard text over the read limit is never stored cut.
    Case("-s with a clipboard text over the limit: nothing stored, exit 1", ["-wu", "-s", "cut", "-c"],
         "a" * (MAX_LENGTH + 1), UNCHANGED, exit_code=1, errors=[cut_line(MAX_LENGTH + 1)],
         files_after={INI: FIRST}),
    Case("-l replaces a cut clipboard text", ["-r", "-l", "k"], "a" * (MAX_LENGTH + 1), "v",
         errors=[], files={INI: store(b"k=v")}),
    Case("l twice: both read, the second wins", ["-l", "A", "-l", "B"], "keep", "2",
         files={INI: store(b"A=1", b"B=2")}),
    # A clip that is not there, or cannot be read, is an input that failed, like an unreadable
    # clipboard: nothing is written, and the clipboard keeps what the user had there.
    Case("a tag not stored: no write, exit 1", ["-l", "typo"], "keep", UNCHANGED, exit_code=1,
         files={INI: store(b"type=1")}, errors=["no clip 'typo' in '%s'" % INI]),
    Case("a tag in no file at all: no write, exit 1", ["-l", "k", "-o"], "keep", UNCHANGED,
         exit_code=1, stdout=b"", files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=none.ini\r\n"},
         errors=["no clip 'k' in '%snone.ini'" % PROFILE]),
    Case("a ClipFile that is a folder: no write, exit 1", ["-l", "k"], "keep", UNCHANGED, exit_code=1,
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=clips\r\n", PROFILE + "clips/k": b""},
         errors=["cannot read '%sclips': it is a folder" % PROFILE]),
    Case("a line over 64 MiB before the tag: no write, exit 1", ["-l", "k"], "keep", UNCHANGED,
         exit_code=1, files={INI: store(b"big=" + b"x" * (64 << 20), b"k=v")},
         errors=["cannot read '%s': it holds a line longer than 64 MiB, which cannot be read" % INI]),
    Case("a ClipFile linked to nothing: no write, exit 1", ["-l", "k"], "keep", UNCHANGED, exit_code=1,
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=c.ini\r\n", PROFILE + "c.ini": Link(PROFILE + "gone")},
         errors=["cannot read '%sc.ini': it is a link that points nowhere" % PROFILE], only="native"),
    Case("a ClipFile linked to itself: no write, exit 1", ["-l", "k"], "keep", UNCHANGED, exit_code=1,
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=c.ini\r\n", PROFILE + "c.ini": Link(PROFILE + "c.ini")},
         errors=["cannot read '%sc.ini': Too many levels of symbolic links" % PROFILE], only="native"),
    # --list: the tags, one a line, in the store's order, as UTF-8.
    Case("--list of an empty store prints nothing", ["--list"], "keep", UNCHANGED, stdin=b"",
         stdout=b"", errors=[]),
    Case("--list prints the tags in the store's order", ["--list", "-wu"], "keep", UNCHANGED,
         stdin=b"", stdout="b\n日本語\na\n".encode(), errors=[],
         files={INI: store(b"b=1", "日本語=2".encode(), b"a=3")}),
    Case("--list of a store that cannot be read: exit 1", ["--list"], "keep", UNCHANGED,
         exit_code=1, stdin=b"", stdout=b"",
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=store.ini\r\n", PROFILE + "store.ini/x": b""},
         errors=["cannot read the clip store '%sstore.ini': it is a folder" % PROFILE]),
    Case("c and s both happen", ["-t", "x", "-s", "t", "-c"], "keep", "x", files_after={INI: store(b"t=x")}),
    # -i and -o join the input and output stages like t and s.
    Case("-i then -s: standard input stored, clipboard left", ["-i", "-s", "memo"], "keep", UNCHANGED,
         stdin="ｶﾞｯｺｳ\n".encode("cp932"), files_after={INI: store("memo=ｶﾞｯｺｳ\\n".encode())}),
    Case("-i FILE, -o FILE and -s all in one run", ["-i", "in.txt", "-wu", "-o", "out.txt", "-s", "k"],
         "keep", UNCHANGED, files={"in.txt": b"abc"},
         files_after={"out.txt": b"ABC", INI: store(b"k=ABC")}),
    Case("-l then -o: a stored clip to standard output", ["-l", "k", "-o"], "keep", UNCHANGED,
         files={INI: store(b"k=a\\tb")}, stdout=b"a\tb"),
    Case("a failed -i stores nothing", ["-i", "missing.txt", "-s", "k"], "keep", UNCHANGED,
         exit_code=1, files={INI: FIRST}, files_after={INI: FIRST}),
    Case("s under two tags", ["-t", "x", "-s", "A", "-s", "B"], "keep", UNCHANGED,
         files_after={INI: store(b"A=x", b"B=x")}),
    Case("p swaps the text with the clip, after the operations before it", ["-t", "cur", "-wu", "-p", "T", "-c"],
         "keep", "old", files={INI: store(b"T=old")}, files_after={INI: store(b"T=CUR")}),
    Case("p and s of one tag: the output stage stores last", ["-s", "T", "-t", "cur", "-p", "T", "-wu"],
         "keep", UNCHANGED, files={INI: store(b"T=old")}, files_after={INI: store(b"T=OLD")}),
    Case("p of a tag never stored: empty text, the old text stored", ["-t", "cur", "-p", "N", "-o"],
         "keep", UNCHANGED, stdout=b"", files_after={INI: store(b"N=cur")}),
    Case("storing leaves the settings sections as they were", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"// mine\r\n[MailForm]\r\nReplyMark=|\r\n\r\n"},
         files_after={INI: PROGRAM + b"// mine\r\n[MailForm]\r\nReplyMark=|\r\n\r\n[SaveClip]\r\nk=x\r\n\r\n"}),
    Case("a leftover temporary file does not block a store", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: FIRST, INI + ".tmp": b"half"}, files_after={INI: store(b"k=x"), INI + ".tmp": None}),
    Case("a ClipFile of its own is created with the one section", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=clips.ini\r\n"},
         files_after={PROFILE + "clips.ini": b"[SaveClip]\r\nk=x\r\n\r\n"}),

    # tags the line format cannot hold are refused
    Case("s with = in the tag: nothing stored, exit 1", ["-t", "x", "-s", "a=b"], "keep", UNCHANGED,
         exit_code=1, files_after={INI: FIRST}),
    Case("s with a tag starting with [: exit 1", ["-t", "x", "-s", "[Common"], "keep", UNCHANGED,
         exit_code=1, files_after={INI: FIRST}),
    Case("s with a tag starting with //: exit 1", ["-t", "x", "-s", "//x"], "keep", UNCHANGED,
         exit_code=1, files_after={INI: FIRST}),
    Case("l with a refused tag loads nothing: no write, exit 1", ["-l", "a=b"], "keep", UNCHANGED,
         exit_code=1, files={INI: store(b"a=b")}),
    Case("p with a refused tag leaves text and store", ["-t", "cur", "-p", "[x", "-c"], "keep", "cur",
         exit_code=1, files={INI: FIRST}, files_after={INI: FIRST}),

    # stores that fail
    Case("a store into a missing folder fails: exit 1", ["-t", "x", "-s", "k"], "keep", UNCHANGED,
         exit_code=1, files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=nowhere\\c.ini\r\n"}),
    Case("p whose store fails keeps the text", ["-t", "cur", "-p", "k", "-c"], "keep", "cur",
         exit_code=1, files={INI: PROGRAM + b"[Clipboard]\r\nClipFile=nowhere\\c.ini\r\n"}),

    # nothing after an empty header is lost
    Case("a store before an empty header keeps every line after it", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, files={INI: PROGRAM + b"[]\r\n[Other]\r\nk=v\r\n"},
         files_after={INI: PROGRAM + b"[SaveClip]\r\nt=x\r\n\r\n[]\r\n[Other]\r\nk=v\r\n"}),
    Case("a clip stored before an empty header loads", ["-l", "t"], "keep", "x",
         files={INI: PROGRAM + b"[SaveClip]\r\nt=x\r\n\r\n[]\r\n[Other]\r\nk=v\r\n"}),

    # encodings are kept; a clip the encoding cannot hold is refused
    Case("café cannot go into a Shift_JIS profile: unchanged, exit 1", ["-t", "café", "-s", "k"], "keep",
         UNCHANGED, exit_code=1, files={INI: encoded(_ENCODED_BEFORE, "cp932")},
         files_after={INI: encoded(_ENCODED_BEFORE, "cp932")}),
    Case("an emoji cannot go into a Shift_JIS profile: unchanged, exit 1", ["-t", "😀", "-s", "k"], "keep",
         UNCHANGED, exit_code=1, files={INI: encoded(_ENCODED_BEFORE, "cp932")},
         files_after={INI: encoded(_ENCODED_BEFORE, "cp932")}),
    Case("an emoji goes into a UTF-16LE profile", ["-t", "😀", "-s", "k"], "keep", UNCHANGED,
         files={INI: encoded(_ENCODED_BEFORE, "utf-16-le", b"\xff\xfe")},
         files_after={INI: encoded(_ENCODED_BEFORE + "k=😀\r\n\r\n", "utf-16-le", b"\xff\xfe")}),

    # links stay links
    Case("a linked profile stays a link; the linked file gets the clip", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, files={PROFILE + "real/Q.ini": FIRST, INI: Link(PROFILE + "real/Q.ini")},
         files_after={INI: Link(PROFILE + "real/Q.ini"), PROFILE + "real/Q.ini": store(b"t=x")},
         only="native"),
    Case("a link to nothing is a missing profile that cannot be made", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, exit_code=1, files={INI: Link(PROFILE + "gone.ini")},
         files_after={INI: Link(PROFILE + "gone.ini"), PROFILE + "gone.ini": None}, only="native"),
    # A link planted at the lock's name is no lock, and what it points to is
    # never touched: the POSIX program removes the link and takes a lock file of
    # its own; the Windows one refuses it (Wine would follow the link unseen,
    # and delete what it points to along with the lock).
    Case("a link at the lock's name is replaced by a lock file", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, files={INI: FIRST, PROFILE + "victim": b"precious",
                           INI + ".lock": Link(PROFILE + "victim")},
         files_after={INI: store(b"t=x"), PROFILE + "victim": b"precious"}, only="native"),
    Case("a link to nothing at the lock's name creates nothing", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, files={INI: FIRST, INI + ".lock": Link(PROFILE + "gone")},
         files_after={INI: store(b"t=x"), PROFILE + "gone": None}, only="native"),
    Case("a link at the lock's name is refused", ["-t", "x", "-s", "t"], "keep", UNCHANGED,
         exit_code=1, files={INI: FIRST, PROFILE + "victim": b"precious",
                             INI + ".lock": Link(PROFILE + "victim")},
         files_after={INI: FIRST, PROFILE + "victim": b"precious",
                      INI + ".lock": Link(PROFILE + "victim")}, only="wine"),
    Case("a link to nothing at the lock's name is refused", ["-t", "x", "-s", "t"], "keep",
         UNCHANGED, exit_code=1, files={INI: FIRST, INI + ".lock": Link(PROFILE + "gone")},
         files_after={INI: FIRST, PROFILE + "gone": None}, only="wine"),
]
for _name, _codec, _mark in _ENCODINGS:
    CASES.append(Case("a %s profile is written back in it" % _name, ["-t", "カフェ", "-s", "k"], "keep", UNCHANGED,
                      files={INI: encoded(_ENCODED_BEFORE, _codec, _mark)},
                      files_after={INI: encoded(_ENCODED_AFTER, _codec, _mark)}))
