#include "app/command_line.h"

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process_arguments.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::RawStringList;

namespace {

constexpr std::uint16_t kDash = u'-';
constexpr std::uint16_t kQuote = u'"';

bool IsBlank(std::uint16_t unit) {
    return unit == u' ' || unit == u'\t';
}

bool IsWhitespace(std::uint16_t unit) {
    return IsBlank(unit) || unit == u'\r' || unit == u'\n';
}

// The position after the character at pos, never past the end: a lead byte
// cut off by the end of the text must not step outside it.
std::int32_t NextCharacter(const RawString& text, std::int32_t pos) {
    const std::int32_t next = pos + 1 + text.ExtraUnits(pos);
    return next < text.Length() ? next : text.Length();
}

std::int32_t SkipWhitespace(const RawString& text, std::int32_t pos) {
    while (pos < text.Length() && IsWhitespace(text.At(pos)))
        pos = NextCharacter(text, pos);
    return pos;
}

std::int32_t SkipBlanks(const RawString& text, std::int32_t pos) {
    while (pos < text.Length() && IsBlank(text.At(pos)))
        pos = NextCharacter(text, pos);
    return pos;
}

RawString Piece(const RawString& text, std::int32_t begin, std::int32_t end) {
    return RawString::FromRange(RawEncoding::Utf8, text, RawRange{begin, end});
}

// "-" alone, which names standard input or output as a value.
bool IsLoneDash(const RawString& text, std::int32_t pos) {
    return pos < text.Length() && text.At(pos) == kDash &&
           (pos + 1 == text.Length() || IsWhitespace(text.At(pos + 1)));
}

void NoteValueless(RawStringList* valueless, const RawString& name) {
    if (valueless != nullptr)
        valueless->Append(name);
}

// Numbers the positional words in the order they are appended.
class PositionalNames {
public:
    RawString Next() {
        static const RawString prefix = RawString::FromProgramText("NoTag_");
        RawString name;
        name.Assign(prefix);
        name.AppendDecimal(counter_++);
        return name;
    }

private:
    std::int64_t counter_ = 1;
};

}  // namespace

// clang-format off
constexpr const char* kFlagOptionNames[] = {
    "h", "r", "c",
    "wu", "wl", "wc", "wv", "ws", "wx", "wa",
    "az", "ak", "aa", "ah", "ag", "an", "ac", "as", "ax",
    "ms", "ma", "md", "mx", "mr", "mw",
    "",  // ends the table
};
// clang-format on

const RawString* FlagOptionNames() {
    static const auto names = [] {
        std::array<RawString, std::size(kFlagOptionNames)> table;
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = RawString::FromProgramText(kFlagOptionNames[i]);
        }
        return table;
    }();
    return names.data();
}

// The long options that take a value ("--clear 45").
bool IsLongValueOption(const RawString& name) {
    static const RawString clear = RawString::FromProgramText("clear");
    return name.Equals(clear);
}

bool IsFlagOption(const RawString& name) {
    for (const RawString* flag = FlagOptionNames(); !flag->IsEmpty(); ++flag) {
        if (flag->Equals(name))
            return true;
    }
    return false;
}

RawString SkipProgramName(const RawString& line) {
    const std::int32_t length = line.Length();
    std::int32_t pos = SkipBlanks(line, 0);
    bool quoted = false;
    while (pos < length) {
        const std::uint16_t unit = line.At(pos);
        if (unit == kQuote) {
            quoted = !quoted;
        } else if (!quoted && IsBlank(unit)) {
            break;
        }
        pos = NextCharacter(line, pos);
    }
    pos = SkipBlanks(line, pos);
    return Piece(line, pos, length);
}

CommandToken ReadToken(const RawString& text, std::int32_t position) {
    const std::int32_t length = text.Length();
    std::int32_t pos = position < 0 ? 0 : position;
    if (pos >= length)
        return CommandToken{RawString(), length};

    const std::uint16_t first = text.At(pos);
    if (first == kDash)
        return CommandToken{RawString(), pos};

    if (first == kQuote) {
        const std::int32_t begin = NextCharacter(text, pos);
        std::int32_t end = begin;
        while (end < length && text.At(end) != kQuote)
            end = NextCharacter(text, end);
        RawString token = Piece(text, begin, end);
        const std::int32_t after = end < length ? NextCharacter(text, end) : length;
        return CommandToken{token, SkipWhitespace(text, after)};
    }

    std::int32_t end = pos;
    while (end < length && !IsWhitespace(text.At(end)))
        end = NextCharacter(text, end);
    return CommandToken{Piece(text, pos, end), SkipWhitespace(text, end)};
}

void SplitCommandLineText(const RawString& line, RawParameterList& parameters,
                          RawStringList* valueless) {
    parameters.SetCaseSensitive(true);
    const RawString text = SkipProgramName(line.AsEncoding(RawEncoding::Utf8));
    const std::int32_t length = text.Length();
    PositionalNames positional;

    std::int32_t pos = SkipWhitespace(text, 0);
    // The name just read followed a dash that came right after another one.
    bool longName = false;
    while (pos < length) {
        if (text.At(pos) != kDash) {
            CommandToken word = ReadToken(text, pos);
            pos = word.next;
            parameters.Append(positional.Next(), word.token);
            longName = false;
            continue;
        }
        CommandToken name = ReadToken(text, pos + 1);
        const bool glued = name.token.IsEmpty() && name.next == pos + 1;
        pos = name.next;
        if (name.token.IsEmpty() || IsFlagOption(name.token) ||
            (longName && !IsLongValueOption(name.token))) {
            parameters.Append(name.token, RawString());
            longName = glued;
            continue;
        }
        longName = false;
        if (pos >= length || (text.At(pos) == kDash && !IsLoneDash(text, pos))) {
            NoteValueless(valueless, name.token);
            parameters.Append(name.token, RawString());
            continue;
        }
        CommandToken value = IsLoneDash(text, pos)
                                 ? CommandToken{Piece(text, pos, pos + 1), SkipWhitespace(text, pos + 1)}
                                 : ReadToken(text, pos);
        pos = value.next;
        parameters.Append(name.token, value.token);
    }
}

void SplitArgumentWords(const RawStringList& words, RawParameterList& parameters,
                        RawStringList* valueless) {
    parameters.SetCaseSensitive(true);
    static const RawString endOfOptions = RawString::FromProgramText("--");
    static const RawString loneDash = RawString::FromProgramText("-");
    PositionalNames positional;
    bool optionsEnded = false;

    auto isOption = [&](const RawString& word) {
        return !optionsEnded && word.At(0) == kDash && !word.Equals(loneDash);
    };
    for (auto it = words.begin(); it != words.end(); ++it) {
        const RawString& word = *it;
        if (!isOption(word) && !(word.Equals(loneDash) && !optionsEnded)) {
            parameters.Append(positional.Next(), word);
            continue;
        }
        if (word.Equals(endOfOptions)) {
            optionsEnded = true;
            continue;
        }
        // Each dash after the first gives an empty name, as a dash read where a
        // name should begin does in a Windows line.
        std::int32_t nameBegin = 1;
        while (nameBegin < word.Length() && word.At(nameBegin) == kDash) {
            parameters.Append(RawString(), RawString());
            ++nameBegin;
        }
        const RawString name = Piece(word, nameBegin, word.Length());
        auto next = it;
        ++next;
        if (name.IsEmpty() || IsFlagOption(name) || (nameBegin > 1 && !IsLongValueOption(name))) {
            parameters.Append(name, RawString());
            continue;
        }
        // A value never begins with a dash, but may be one; "--" cannot be a
        // value either, so `-t -- -x` still passes "-x" as a positional word.
        if (next == words.end() || isOption(*next)) {
            NoteValueless(valueless, name);
            parameters.Append(name, RawString());
            continue;
        }
        it = next;
        parameters.Append(name, *it);
    }
}

void SplitCommandLine(RawParameterList& parameters, RawStringList* valueless) {
    const Platform::ProcessArguments arguments = Platform::GetProcessArguments();
    if (arguments.isWholeLine) {
        const RawString line =
            RawString::FromUnits(RawEncoding::Wide, arguments.wholeLine.data(),
                                 static_cast<std::int32_t>(arguments.wholeLine.size()));
        SplitCommandLineText(line, parameters, valueless);
        return;
    }
    // The words are in the locale's character set, which the Ansi encoding
    // stands for where there is no Windows code page. A word that is no text
    // in it stays as its bytes: as a file name it must name that very file.
    RawStringList words;
    for (const std::string& bytes : arguments.words) {
        const RawString word = RawString::FromUnits(RawEncoding::Ansi, bytes.data(),
                                                    static_cast<std::int32_t>(bytes.size()));
        words.Append(RawLayer::TextOrBytes(word, RawEncoding::Utf8));
    }
    SplitArgumentWords(words, parameters, valueless);
}

}  // namespace Quillory
