"""The end-to-end cases, run by both runners (run_native.py, run_wine.py).

Each row: the command line, the clipboard before the run, the clipboard after
it, the exit code, and the message box the run shows. Words are the argv form
of the native program; the Wine runner joins them into a Windows command line,
putting a word that holds blanks (or nothing) in double quotes. Rows whose
meaning depends on the Windows command line give it as written instead
(`command_line`, everything after the program name, or the whole line with
`whole_line`) and run under Wine only.
"""

from dataclasses import dataclass, field
from typing import List, Optional

# Clipboard states other than a text.
NO_OWNER = "<no owner>"          # nothing on the clipboard at all
NON_TEXT = "<image only>"        # the clipboard holds data, but no text
UNCHANGED = "<unchanged>"        # expected after: the run did not write it

USAGE = ("Arguments = [-r|[-t] Text|-l [Tag]] [-c|-s [Tag]|-x [Tag]] "
         "[-wu|-wl|-wc|-wv|-ws|-wd|-wa]* [-ms|-ma|-md|-ml|-mr]* "
         "[-az|-ak|-aa|-ah|-ag|-an|-ac|-as|-ax]*")

# The default clipboard read limit, in UTF-16 units.
MAX_LENGTH = 16768


@dataclass
class Case:
    name: str
    args: List[str]
    before: str
    after: str
    exit_code: int = 0
    message: Optional[str] = None
    only: Optional[str] = None           # "native" or "wine"
    command_line: Optional[str] = None   # Wine: the words after the program name, as written
    whole_line: Optional[str] = None     # Wine: the whole command line, program name included
    hold_ms: Optional[int] = None        # Wine: another program holds the clipboard open this long
    no_display: bool = False             # native: no clipboard can be reached
    stop_owner: bool = False             # native: the clipboard's owner is stopped, so reads hang
    tags: List[str] = field(default_factory=list)


CASES = [
    # --- input sources ---
    Case("no arguments: clipboard read and written back", [], "hello", "hello"),
    Case("clipboard text is the default input", ["-wu"], "abc", "ABC"),
    Case("non-ASCII clipboard text survives the round trip", ["-wu"], "straße ｱｲ", "STRAßE ｱｲ"),
    Case("-r then -t: the later source wins", ["-r", "-t", "x"], "y", "x"),
    Case("-t with two words: the second is positional and wins", ["-t", "a", "b"], "keep", "b"),
    Case("positional then -t: -t wins", ["first", "-t", "second"], "keep", "second"),
    Case("second positional word is never the text", ["first", "second"], "keep", "first"),
    Case("-c takes no value: the next word is the text", ["-c", "foo"], "keep", "foo"),
    Case("lone dash is an empty option", ["-", "foo"], "keep", "foo"),
    Case("-t with an empty value: empty text, clipboard not read", ["-t", ""], "keep", ""),
    Case("capital -H is no usage request", ["-H", "-t", "abc"], "keep", "abc"),
    Case("empty clipboard reads as an empty text", ["-wu"], NO_OWNER, ""),
    Case("clipboard without text reads as an empty text", ["-wu"], NON_TEXT, ""),
    Case("clipboard text is cut at the read limit",
         [], "a" * (MAX_LENGTH + 100), "a" * MAX_LENGTH),
    Case("a cut at the limit never leaves half a surrogate pair",
         [], "a" * (MAX_LENGTH - 1) + "\U0001F600b", "a" * (MAX_LENGTH - 1)),
    Case("a pair that ends at the limit is kept whole",
         [], "a" * (MAX_LENGTH - 2) + "\U0001F600b", "a" * (MAX_LENGTH - 2) + "\U0001F600"),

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

    # --- the usage box ---
    Case("-h alone", ["-h"], "keep", UNCHANGED, message=USAGE),
    Case("-h after other options: only the box", ["-t", "abc", "-wu", "-c", "-h"], "keep", UNCHANGED,
         message=USAGE),
    Case("-h with an empty clipboard leaves it empty", ["-wu", "-h"], NO_OWNER, UNCHANGED, message=USAGE),

    # --- a clipboard that cannot be reached ---
    Case("no clipboard reachable: no write, exit 1", ["-wu"], "keep", UNCHANGED, exit_code=1,
         no_display=True, only="native"),
    Case("no clipboard reachable for the output: exit 1", ["-t", "abc"], "keep", UNCHANGED, exit_code=1,
         no_display=True, only="native"),
    Case("clipboard owner not answering: no write, exit 1", ["-wu"], "abc", UNCHANGED, exit_code=1,
         stop_owner=True, only="native"),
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

    # --- the Windows command line as written ---
    Case("double quotes keep blanks in one value", [], "keep", "A B",
         command_line='-t "a b" -wu', only="wine"),
    Case("a quoted value may begin with a dash", [], "keep", "-x",
         command_line='-t "-x"', only="wine"),
    Case("an unquoted dash word is an option of its own", [], "keep", "",
         command_line="-t -x", only="wine"),
    Case("text glued after a closing quote is the next word", [], "keep", "def",
         command_line='-t "abc"def', only="wine"),
    Case("a name with letters glued to it is another option", [], "abc", "ABC",
         command_line="-tHello world -wu", only="wine"),
    Case("a quote that is never closed runs to the end", [], "keep", "UNCLOSED -WU",
         command_line='-wu -t "unclosed -wu', only="wine"),
    Case("unbalanced quote in the program name: no arguments", [], "zz", "zz",
         whole_line='"Quillory.exe -t abc -wu', only="wine"),
    Case("-h inside double quotes is a value", [], "keep", "-h",
         command_line='-t "-h"', only="wine"),
]
