#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/profile_lines.h"
#include "support/raw_text.h"

namespace {

using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;
using TestText::BytesOf;
using TestText::Utf8;

// Lines of a profile in memory, split at CR LF as the line file would.
class MemoryLines final : public RawLayer::ProfileLineSource, public RawLayer::ProfileLineSink {
public:
    MemoryLines() = default;
    explicit MemoryLines(const std::string& text) {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find("\r\n", begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            lines_.push_back(text.substr(begin, end - begin));
            begin = end + 2;
        }
    }
    bool NextLine(RawString& line) override {
        if (next_ >= lines_.size()) {
            return false;
        }
        line = Utf8(lines_[next_++]);
        return true;
    }
    void WriteLine(const RawString& line) override { written_ += BytesOf(line) + "\r\n"; }
    const std::string& Written() const { return written_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::string written_;
};

std::string Entries(const RawParameterList& list) {
    std::string text;
    for (const RawParameterUnit& unit : list) {
        text += "<" + BytesOf(unit.name) + "|" + BytesOf(unit.value) + ">";
    }
    return text;
}

std::string Section(const std::string& profile, const char* name) {
    MemoryLines lines(profile);
    RawParameterList list;
    RawLayer::ScanSection(lines, Utf8(name), list);
    return Entries(list);
}

std::string Rewrite(const std::string& profile, const char* name, const RawParameterList& list) {
    MemoryLines lines(profile);
    MemoryLines out;
    RawLayer::RewriteSection(&lines, out, Utf8(name), list);
    return out.Written();
}

RawParameterList ListOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    RawParameterList list;
    for (const auto& entry : entries) {
        list.Append(Utf8(entry.first), Utf8(entry.second));
    }
    return list;
}

TEST(ProfileLines, EntriesOfOneLine) {
    struct Row {
        std::string line;
        const char* entries;
    };
    const Row rows[] = {
        {"k=v", "<k|v>"},
        {"MaxLength = 100", "<MaxLength | 100>"},  // blanks belong to key and value
        {"k=a=b", "<k|a=b>"},
        {"novalue", "<novalue|>"},
        {"=v", "<|v>"},
        {"k=", "<k|>"},
        {";x=1", "<;x|1>"},  // no comment marker but "//"
        {std::string("a=1\0b=2", 7), "<a|1><b|2>"},
        {std::string("\0\0a=1\0", 6), "<a|1>"},  // empty pieces hold nothing
    };
    for (const Row& row : rows) {
        RawParameterList list;
        RawLayer::ParseEntries(Utf8(row.line), list);
        EXPECT_EQ(Entries(list), row.entries) << row.line;
    }
}

TEST(ProfileLines, HeaderNames) {
    struct Row {
        const char* line;
        const char* name;
    };
    const Row rows[] = {
        {"[Common]", "Common"},     {"[Common] tail", "Common"}, {"[a]b]", "a]b"},
        {"[Open", "Open"},          {"[ sp ]", " sp "},          {"[]", ""},
        {"[", ""},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(RawLayer::IsHeaderLine(Utf8(row.line)));
        EXPECT_EQ(BytesOf(RawLayer::HeaderName(Utf8(row.line))), row.name) << row.line;
    }
    EXPECT_FALSE(RawLayer::IsHeaderLine(Utf8(" [x]")));
    EXPECT_FALSE(RawLayer::IsHeaderLine(Utf8("")));
}

TEST(ProfileLines, ReadingSections) {
    const std::string profile =
        "k0=before any header\r\n"
        "[common]\r\n"
        "Program=Quillory\r\n"
        "// comment=no\r\n"
        "\r\n"
        "[Other]\r\n"
        "x=1\r\n"
        "[COMMON] ignored tail\r\n"
        "Program=second\r\n"
        "more=2\r\n"
        "[]\r\n"
        "[Common]\r\n"
        "hidden=1\r\n";
    EXPECT_EQ(Section(profile, "Common"), "<Program|Quillory><Program|second><more|2>");
    EXPECT_EQ(Section(profile, "other"), "<x|1>");
    EXPECT_EQ(Section(profile, "Missing"), "");
    EXPECT_EQ(Section("[Open\r\na=1\r\n", "Open"), "<a|1>");

    // One value found without the list: the same as the list's first match.
    struct Row {
        const char* section;
        const char* key;
        const char* value;  // nullptr: none
    };
    const Row rows[] = {
        {"Common", "program", "Quillory"}, {"COMMON", "more", "2"}, {"Common", "hidden", nullptr},
        {"Common", "k0", nullptr},         {"Other", "X", "1"},     {"Other", "Program", nullptr},
        {"Common", "Program ", nullptr},
    };
    for (const Row& row : rows) {
        MemoryLines lines(profile);
        RawString value = Utf8("unset");
        const bool found = RawLayer::FindEntry(lines, Utf8(row.section), Utf8(row.key), &value);
        EXPECT_EQ(found, row.value != nullptr) << row.section << " " << row.key;
        if (row.value != nullptr) {
            EXPECT_EQ(BytesOf(value), row.value);
        }
    }
    MemoryLines zeros(std::string("[S]\r\na=1\0b=2\r\n", 14));
    RawString value;
    EXPECT_TRUE(RawLayer::FindEntry(zeros, Utf8("s"), Utf8("B"), &value));
    EXPECT_EQ(BytesOf(value), "2");
}

TEST(ProfileLines, RewriteKeepsEverythingElse) {
    struct Row {
        const char* what;
        std::string before;
        std::string after;
        const char* read = "<t|x><Memo|y>";
    };
    const RawParameterList list = ListOf({{"t", "x"}, {"Memo", "y"}});
    const Row rows[] = {
        {"no file content", "", "[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n"},
        {"section added at the end",
         "// top\r\nloose=1\r\n[Common]\r\nProgram=Quillory\r\n// kept\r\n",
         "// top\r\nloose=1\r\n[Common]\r\nProgram=Quillory\r\n// kept\r\n"
         "[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n"},
        {"section replaced in place, its comments dropped",
         "[a]\r\n[saveclip]\r\n// c\r\nold=1\r\n\r\n[b]\r\nk = v \r\n",
         "[a]\r\n[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n[b]\r\nk = v \r\n"},
        // The list holds the merged entries of every occurrence; written at
        // each, they would double with every store.
        {"the first occurrence holds the list, later ones go",
         "[SaveClip]\r\na=1\r\n[x]\r\n[SaveClip]\r\nb=2\r\n[y]\r\n",
         "[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n[x]\r\n[y]\r\n"},
        {"other headers lose what follows their bracket", "[x] tail\r\n[y\r\n",
         "[x]\r\n[y]\r\n[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n"},
        // Nothing after an empty header is lost; the section goes before it
        // so that reading finds it.
        {"empty header", "[Common]\r\nProgram=Quillory\r\n[]\r\n[Other]\r\nk=v\r\n",
         "[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n[]\r\n[Other]\r\nk=v\r\n"},
        {"empty header after the section",
         "[SaveClip]\r\nold=1\r\n[]junk\r\n[SaveClip]\r\nz=9\r\n// c\r\n",
         "[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n[]junk\r\n[SaveClip]\r\nz=9\r\n// c\r\n"},
        {"lone bracket is an empty header", "[\r\na=1\r\n",
         "[SaveClip]\r\nt=x\r\nMemo=y\r\n\r\n[\r\na=1\r\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Rewrite(row.before, "SaveClip", list), row.after) << row.what;
        EXPECT_EQ(Section(Rewrite(row.before, "SaveClip", list), "SaveClip"), row.read)
            << row.what;
    }
}

TEST(ProfileLines, RewriteWithoutSource) {
    MemoryLines out;
    RawLayer::RewriteSection(nullptr, out, Utf8("Common"), ListOf({{"Program", "Quillory"}}));
    EXPECT_EQ(out.Written(), "[Common]\r\nProgram=Quillory\r\n\r\n");
}

}  // namespace
