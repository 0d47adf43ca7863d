// The command-line tokenizer on arbitrary input. First byte: a whole Windows
// line in UTF-8, the same in 16-bit units, already split words (NUL bytes
// separate them), or one ReadToken call at a chosen position.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_support.h"

using FuzzSupport::BytesOf;
using FuzzSupport::OwnedUtf8;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawString;

namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Entry {
    std::string name;
    std::string value;
};

std::vector<Entry> EntriesOf(const RawParameterList& parameters) {
    std::vector<Entry> entries;
    for (const RawLayer::RawParameterUnit& unit : parameters) {
        FUZZ_CHECK(unit.name.Encoding() == RawEncoding::Utf8);
        FUZZ_CHECK(unit.value.Encoding() == RawEncoding::Utf8);
        entries.push_back({BytesOf(unit.name), BytesOf(unit.value)});
    }
    FUZZ_CHECK(static_cast<std::int32_t>(entries.size()) == parameters.Count());
    return entries;
}

bool IsPositional(const std::string& name) {
    return name.rfind("NoTag_", 0) == 0;
}

// Positional words are numbered from 1 in order (when no option is named
// like one); flag options carry no value.
void CheckNames(const std::vector<Entry>& entries, bool typedNoTag) {
    long next = 1;
    for (const Entry& e : entries) {
        if (IsPositional(e.name) && !typedNoTag) {
            FUZZ_CHECK(e.name == "NoTag_" + std::to_string(next));
            ++next;
        } else if (Quillory::IsFlagOption(OwnedUtf8(e.name))) {
            FUZZ_CHECK(e.value.empty());
        }
    }
}

void CheckLine(const RawString& line) {
    RawParameterList parameters;
    Quillory::SplitCommandLineText(line, parameters);
    const std::vector<Entry> entries = EntriesOf(parameters);
    const std::string utf8 = BytesOf(line.AsEncoding(RawEncoding::Utf8));
    const bool typedNoTag = utf8.find("NoTag_") != std::string::npos;
    CheckNames(entries, typedNoTag);
    const bool quotes = utf8.find('"') != std::string::npos;
    // Scanning steps over whole characters, so a broken sequence may swallow a blank.
    const bool valid = FuzzSupport::IsValidUtf8(utf8);
    std::size_t taken = 0;
    for (const Entry& e : entries) {
        // Every token is a piece of the line, and the pieces do not overlap.
        FUZZ_CHECK(utf8.find(e.value) != std::string::npos);
        taken += e.value.size();
        if (!IsPositional(e.name)) {
            FUZZ_CHECK(utf8.find(e.name) != std::string::npos);
            taken += e.name.size();
        }
        // Without quotes a token never begins with a dash (but a value may be
        // one) nor holds whitespace.
        if (!quotes) {
            for (const std::string* token : {&e.name, &e.value}) {
                if (!token->empty() && !(token == &e.value && *token == "-"))
                    FUZZ_CHECK((*token)[0] != '-');
                for (char c : *token)
                    FUZZ_CHECK(!valid || !IsWhitespace(c));
            }
        }
    }
    FUZZ_CHECK(taken <= utf8.size());

    // Written out again with every token quoted, the entries read back the same.
    std::string again = "prog";
    for (const Entry& e : entries) {
        if (!valid || e.name.find('"') != std::string::npos ||
            e.value.find('"') != std::string::npos)
            return;
        if (IsPositional(e.name) && !typedNoTag) {
            again += " \"" + e.value + '"';
        } else if (e.name.empty()) {
            again += " -";
        } else if (Quillory::IsFlagOption(OwnedUtf8(e.name))) {
            again += " -\"" + e.name + '"';
        } else {
            again += " -\"" + e.name + "\" \"" + e.value + '"';
        }
    }
    RawParameterList reread;
    Quillory::SplitCommandLineText(OwnedUtf8(again), reread);
    const std::vector<Entry> second = EntriesOf(reread);
    FUZZ_CHECK(second.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(second[i].name == entries[i].name);
        FUZZ_CHECK(second[i].value == entries[i].value);
    }
}

void CheckWords(const std::vector<std::string>& words) {
    RawLayer::RawStringList list;
    for (const std::string& word : words)
        list.Append(OwnedUtf8(word));
    RawParameterList parameters;
    Quillory::SplitArgumentWords(list, parameters);
    const std::vector<Entry> entries = EntriesOf(parameters);
    CheckNames(entries, true);

    // Walk the words again: each entry comes from the next unused word.
    std::size_t w = 0;
    long positional = 1;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        while (w < words.size() && !optionsEnded && words[w] == "--") {
            optionsEnded = true;
            ++w;
        }
        FUZZ_CHECK(w < words.size());
        const std::string& word = words[w];
        const Entry& e = entries[i];
        if (optionsEnded || word.empty() || word[0] != '-') {
            FUZZ_CHECK(e.name == "NoTag_" + std::to_string(positional));
            FUZZ_CHECK(e.value == word);
            ++positional;
            ++w;
            continue;
        }
        FUZZ_CHECK(e.name.empty() || e.name[0] != '-');
        // Extra dashes give empty names; the name is what follows the dashes.
        std::size_t dashes = word.find_first_not_of('-');
        if (dashes == std::string::npos)
            dashes = word.size();
        const std::size_t emptyNames = dashes - 1;
        for (std::size_t k = 0; k < emptyNames; ++k) {
            FUZZ_CHECK(entries[i].name.empty() && entries[i].value.empty());
            ++i;
            FUZZ_CHECK(i < entries.size());
        }
        FUZZ_CHECK(entries[i].name == word.substr(dashes));
        ++w;
        if (dashes > 1) {
            FUZZ_CHECK(entries[i].value.empty());  // a long option takes no value
            continue;
        }
        if (!entries[i].value.empty()) {
            FUZZ_CHECK(w < words.size() && entries[i].value == words[w]);
            FUZZ_CHECK(words[w][0] != '-' || words[w] == "-");  // a lone dash is a value
            ++w;
        } else if (w < words.size() && words[w].empty() && !entries[i].name.empty() &&
                   !Quillory::IsFlagOption(OwnedUtf8(entries[i].name))) {
            ++w;  // an empty word taken as the value
        }
    }
    while (w < words.size() && !optionsEnded && words[w] == "--") {
        optionsEnded = true;
        ++w;
    }
    FUZZ_CHECK(w == words.size());
}

void CheckToken(const RawString& text, std::int32_t position) {
    const Quillory::CommandToken token = Quillory::ReadToken(text, position);
    FUZZ_CHECK(token.token.Encoding() == RawEncoding::Utf8);
    FUZZ_CHECK(token.next >= 0 && token.next <= text.Length());
    const std::int32_t from = position < 0 ? 0 : position;
    if (from < text.Length() && text.At(from) != '-')
        FUZZ_CHECK(token.next > from);  // scanning always moves on
    FUZZ_CHECK(token.token.Length() <= text.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::uint8_t mode = input.Byte();
    std::string rest = input.Rest();
    switch (mode % 4) {
        case 0: {
            const FuzzSupport::BorrowedText view(rest);
            CheckLine(mode & 4 ? view.Text() : OwnedUtf8(rest));
            break;
        }
        case 1: {
            std::u16string units;
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
                units += static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                               static_cast<unsigned char>(rest[i + 1]) << 8);
            }
            const FuzzSupport::BorrowedText view(RawEncoding::Wide, units.data(), units.size() * 2,
                                                 static_cast<std::int32_t>(units.size()));
            CheckLine(view.Text());
            break;
        }
        case 2: {
            std::vector<std::string> words;
            std::size_t begin = 0;
            for (std::size_t end; (end = rest.find('\0', begin)) != std::string::npos;
                 begin = end + 1)
                words.push_back(rest.substr(begin, end - begin));
            words.push_back(rest.substr(begin));
            CheckWords(words);
            break;
        }
        default: {
            const std::int32_t position = (mode >> 2) - 8;
            const FuzzSupport::BorrowedText view(rest);
            CheckToken(view.Text(), position);
            break;
        }
    }
    return 0;
}
