#include "app/program_text.h"

#include "platform/line_break.h"
#include "platform/path_rules.h"

#ifndef QUILLORY_VERSION
#error "QUILLORY_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace Quillory {

using RawLayer::RawString;

const RawString& ProgramName() {
    static const RawString name = RawString::FromProgramText("Quillory");
    return name;
}

const RawString& UsageText() {
    static const RawString usage = RawString::FromProgramText(
        "Arguments = [-r|[-t] Text|-l [Tag]|-i [File]] [-c|-s [Tag]|-o [File]] [-p [Tag]]* "
        "[-wu|-wl|-wc|-wv|-ws|-wx|-wa]* [-ms|-ma|-md|-mx|-mr]* "
        "[-az|-ak|-aa|-ah|-ag|-an|-ac|-as|-ax]*  (--help: every option)");
    return usage;
}

const std::string& HelpText() {
    // Where the profile lives, as this system's build keeps it.
    static const char kUserProfile[] =
        "Profile: Quillory.ini in $XDG_CONFIG_HOME/Quillory (else\n"
        "~/.config/Quillory), created on the first run. Sections Common,\n"
        "Clipboard, MailForm, SaveClip.\n";
    static const char kProfileBesideProgram[] =
        "Profile: Quillory.ini beside Quillory.exe, created on the first run\n"
        "(in %APPDATA%\\Quillory where the program's folder cannot be written).\n"
        "Sections Common, Clipboard, MailForm, SaveClip.\n";
    static const char kHelpTemplate[] =
        "Usage: quillory [input] [operations...] [outputs]\n"
        "\n"
        "Takes one text, passes it through the operations in the order given,\n"
        "and puts the result on the clipboard or where the outputs say.\n"
        "An option that takes a value takes the next word unless it begins with -.\n"
        "\n"
        "Input (the last one given wins; none given: the clipboard):\n"
        "  TEXT, -t TEXT  the text itself; only the first word that is no option\n"
        "  -r             the clipboard's text\n"
        "  -l [TAG]       the clip stored under TAG (no tag: Clipboard)\n"
        "  -i [FILE]      standard input to its end (also -i -), or FILE; UTF-8,\n"
        "                 UTF-16, Shift_JIS, EUC-JP and ISO-2022-JP are recognised\n"
        "\n"
        "Outputs (all given are written; none given: the clipboard):\n"
        "  -c             the clipboard\n"
        "  -s [TAG]       the clip store, under TAG (no tag: Clipboard)\n"
        "  -o [FILE]      standard output (also -o -), or FILE (replaced only\n"
        "                 once written in full), as UTF-8\n"
        "\n"
        "Operations:\n"
        "  -p [TAG]       exchange the text with the clip stored under TAG\n"
        "  -wu  upper-case ASCII letters       -wl  lower-case ASCII letters\n"
        "  -wc  capitalise every word          -wv  lower-case each word's first letter\n"
        "  -ws  keep only letters, digits, _   -wx  remove every _\n"
        "  -wa  put _ between a lower-case letter or digit and a capital\n"
        "  -ms  rewrite quote marks in the standard form\n"
        "  -ma  add one quote level            -md  remove one quote level\n"
        "  -mx  remove every quote mark        -mr  re-wrap paragraphs at WrapColumn\n"
        "  -mw  re-wrap at WrapColumn keeping words and URLs whole, with the\n"
        "       Japanese line-start and line-end rules; a line of marks alone\n"
        "       ends a paragraph. The lines \"> Please see the attached\" and\n"
        "       \"> file. 詳しくは https://example.com/docs/install.html を参照してください。\"\n"
        "       become, with -mr:\n"
        "  > Please see the attachedfile. 詳しくは https://example.com/docs/insta\n"
        "  > ll.html を参照してください。\n"
        "       and with -mw:\n"
        "  > Please see the attached file. 詳しくは\n"
        "  > https://example.com/docs/install.html を参照してください。\n"
        "  -az  ASCII and half-width kana to full width\n"
        "  -ak  half-width kana to full width  -aa  full-width ASCII to ASCII\n"
        "  -ah  full-width ASCII and kana to half width\n"
        "  -ag  katakana to hiragana           -an  hiragana to katakana\n"
        "  -ac  remove control characters      -as  remove white space and controls\n"
        "  -ax  remove everything that is not ASCII\n"
        "\n"
        "  -h or --help   this text          --version  the program's version\n"
        "  --list         the tags of the clip store, one a line\n"
        "  --primary      read and write the PRIMARY selection (the selected\n"
        "                 text, pasted by a middle click) instead of the clipboard\n"
        "  --sensitive    mark the text put on the clipboard as a secret, which\n"
        "                 clipboard histories skip (it still pastes everywhere)\n"
        "  --clear N      empty the clipboard N seconds (1 to 3600) after the run\n"
        "                 set it, unless another program copied something since\n"
        "\n"
        "@PROFILE@"
        "\n"
        "A text with spaces is quoted (-t \"hello world\"): two texts, or -t\n"
        "without one, stop the run before it touches anything.\n"
        "\n"
        "Exit status: 0 when the run did what was asked; 1 when it could not: a\n"
        "profile without its Common section, a command-line mistake, an input\n"
        "that could not be read or a clipboard text longer than MaxLength (then\n"
        "nothing is written), or an output that could not be written. A line on\n"
        "standard error says why.\n";
    static const std::string help = [] {
        std::string text = kHelpTemplate;
        const std::string profile =
            Platform::ProfileBesideProgram() ? kProfileBesideProgram : kUserProfile;
        text.replace(text.find("@PROFILE@"), 9, profile);
        // Lines end as this system's text files do (CR LF for Notepad).
        const std::string lineBreak = Platform::TextLineBreak();
        std::string lines;
        for (const char c : text) {
            if (c == '\n')
                lines += lineBreak;
            else
                lines += c;
        }
        return lines;
    }();
    return help;
}

const std::string& VersionText() {
    static const std::string version = std::string("quillory ") + QUILLORY_VERSION;
    return version;
}

}  // namespace Quillory
