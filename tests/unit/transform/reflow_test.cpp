#include "transform/reflow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transform/mail_options.h"
#include "unit/transform/mail_test_support.h"

namespace {

using MailTest::Bytes;
using MailTest::Utf8;
using TestText::Utf8Of;
using Quillory::MailSettings;

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Each re-wrap also in the text's own buffer, which must give the same bytes
// however far the result runs ahead of the text still to read.
std::string Reflow(const std::string& text, const MailSettings& settings) {
    const std::string result = Bytes(Quillory::ApplyMailOption(Utf8(text), Utf8("mr"), settings));
    RawLayer::RawString own = Utf8(text);
    if (Quillory::ApplyMailOptionInPlace(own, Utf8("mr"), settings)) {
        EXPECT_EQ(Bytes(own), result);
    } else {
        EXPECT_TRUE(text.empty());
    }
    return result;
}

struct ReflowCase {
    const char* why;
    std::string input;
    std::string expected;
};

void ExpectCases(const std::vector<ReflowCase>& cases, const MailSettings& settings) {
    for (const ReflowCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Reflow(c.input, settings), c.expected);
    }
}

TEST(DisplayWidth, HalfWidthFormsCountOne) {
    const struct {
        std::string character;
        std::int32_t width;
    } cases[] = {
        {"a", 1},
        {"\t", 1},
        {"あ", 2},
        {"＞", 2},
        {"\xEF\xBD\xA4", 2},  // U+FF64
        {"･", 1},
        {"ｶ", 1},
        {"ﾟ", 1},
        {"\xEF\xBF\x9F", 1},  // U+FFDF
        {"\xEF\xBF\xA0", 2},  // U+FFE0, first after the half-width forms
        {"\xEF\xBD\x80", 2},  // U+FF40, a full-width grave accent
        {"😀", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(Quillory::DisplayWidth(Utf8(c.character), 0), c.width);
    }
    EXPECT_EQ(Quillory::ReplyMarkWidth(Utf8(">")), 1);
    EXPECT_EQ(Quillory::ReplyMarkWidth(Utf8("＞")), 2);
    EXPECT_EQ(Quillory::ReplyMarkWidth(Utf8("> ｶあ")), 5);
    EXPECT_EQ(Quillory::ReplyMarkWidth(Utf8("")), 0);
}

bool Attaches(const std::string& bytes) {
    return Quillory::AttachesToPrevious(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        static_cast<std::int32_t>(bytes.size()));
}

TEST(DisplayWidth, MarksThatAttachToThePreviousCharacter) {
    // Each range attaches from its first to its last character; the
    // characters just outside it stand alone.
    const struct {
        char32_t first;
        char32_t last;
    } ranges[] = {
        {0xFF9E, 0xFF9F},    // half-width sound marks (U+FF9D is ﾝ)
        {0x3099, 0x309A},    // combining sound marks (U+309B is the spacing ゛)
        {0x0300, 0x036F},    // combining diacritical marks
        {0x1AB0, 0x1AFF},    // ... extended
        {0x1DC0, 0x1DFF},    // ... supplement
        {0x20D0, 0x20FF},    // ... for symbols
        {0xFE20, 0xFE2F},    // combining half marks
        {0xFE00, 0xFE0F},    // variation selectors
        {0xE0100, 0xE01EF},  // variation selectors supplement
        {0x1F3FB, 0x1F3FF},  // emoji modifiers
        {0x200D, 0x200D},    // zero-width joiner
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(testing::Message() << std::hex << range.first << ".." << range.last);
        EXPECT_FALSE(Attaches(Utf8Of(range.first - 1)));
        EXPECT_TRUE(Attaches(Utf8Of(range.first)));
        EXPECT_TRUE(Attaches(Utf8Of(range.last)));
        EXPECT_FALSE(Attaches(Utf8Of(range.last + 1)));
    }
    EXPECT_FALSE(Attaches("\xCC"));      // a lead byte without its trail
    EXPECT_FALSE(Attaches("\xC0\x80"));  // an overlong zero
}

TEST(Reflow, DefaultSettings) {
    const std::string fw = "あ";
    ExpectCases(
        {
            {"lines of a paragraph join with nothing between", "> aaa\n> bbb", "> aaabbb\r\n"},
            {"68 letters fill a quoted line", "> " + std::string(100, 'a'),
             "> " + std::string(68, 'a') + "\r\n> " + std::string(32, 'a') + "\r\n"},
            {"34 full-width characters fill a quoted line", "> " + Repeat(fw, 35),
             "> " + Repeat(fw, 34) + "\r\n> " + fw + "\r\n"},
            {"a full-width character that would end at column 71 moves down",
             std::string(69, 'a') + fw + "b", std::string(69, 'a') + "\r\n" + fw + "b\r\n"},
            {"half-width katakana count one", Repeat("ｶ", 71), Repeat("ｶ", 70) + "\r\nｶ\r\n"},
            {"U+FF61 counts two", Repeat("｡", 36), Repeat("｡", 35) + "\r\n｡\r\n"},
            {"an empty line stays, without marks", "> a\n\n> b", "> a\r\n\r\n> b\r\n"},
            {"a blank-only line ends the paragraph", "a\n \t\nb", "a\r\n\r\nb\r\n"},
            {"a level change starts a paragraph", ">> a\n> b\n> c", ">> a\r\n> bc\r\n"},
            {"a marks-only line does not end a paragraph", "> a\n>\n> b", "> ab\r\n"},
            {"marks of any kind are one level each", "＞> a\n>＞b", ">> ab\r\n"},
            {"blanks at a line end stay", "> a \n> b", "> a b\r\n"},
            {"every kind of line break", "a\r\r\nb\rc\nd", "abcd\r\n"},
            {"a lone line break", "\n", "\r\n"},
            {"wrapping ignores words", std::string(69, 'a') + " bc",
             std::string(69, 'a') + " \r\nbc\r\n"},
            {"lines wrap across input lines",
             "> " + std::string(50, 'a') + "\n> " + std::string(50, 'b') + "\n",
             "> " + std::string(50, 'a') + std::string(18, 'b') + "\r\n> " + std::string(32, 'b') +
                 "\r\n"},
            // A line never ends between a character and the mark that belongs to it.
            {"a half-width sound mark stays with its kana", std::string(69, 'a') + "ｶﾞｷﾞ",
             std::string(69, 'a') + "\r\nｶﾞｷﾞ\r\n"},
            {"a combining accent stays with its letter", std::string(69, 'a') + "e\u0301x",
             std::string(69, 'a') + "\r\ne\u0301x\r\n"},
            {"an emoji modifier stays with its emoji", std::string(68, 'a') + "👍🏽",
             std::string(68, 'a') + "\r\n👍🏽\r\n"},
            {"a joiner binds the character after it", std::string(65, 'a') + "👨\u200D👩b",
             std::string(65, 'a') + "\r\n👨\u200D👩b\r\n"},
            {"a unit that fits exactly stays on the line", std::string(68, 'a') + "ｶﾞb",
             std::string(68, 'a') + "ｶﾞ\r\nb\r\n"},
            {"the mark may come on the next input line", "> " + std::string(67, 'a') + "ｶ\n> ﾞb",
             "> " + std::string(67, 'a') + "\r\n> ｶﾞb\r\n"},
            {"a line that fills exactly before an unmarked character still ends",
             "> " + std::string(68, 'a') + "\n> b", "> " + std::string(68, 'a') + "\r\n> b\r\n"},
        },
        MailTest::DefaultSettings());
}

TEST(Reflow, IndentAtOrPastWrapColumnLeavesParagraphUnwrapped) {
    // ">> " is three columns wide: no character fits after it.
    ExpectCases({{"level 2", ">> abcdef\n>> gh", ">> abcdefgh\r\n"},
                 {"level 1 still wraps", "> abcd", "> a\r\n> b\r\n> c\r\n> d\r\n"}},
                MailTest::Settings(">", 1, 3, {">"}));
    ExpectCases({{"a zero wrap column", "abc\ndef", "abcdef\r\n"}},
                MailTest::Settings(">", 1, 0, {">"}));
    // ｶﾞ is two columns: with one left after "> " it never fits.
    ExpectCases({{"a unit wider than the room", "> ｶﾞx\n> y", "> ｶﾞxy\r\n"},
                 {"a lone kana still wraps", "> ｶx", "> ｶ\r\n> x\r\n"}},
                MailTest::Settings(">", 1, 3, {">"}));
    // ASCII fits exactly at column 70, a full-width first character never does.
    ExpectCases({{"full-width after a 69-column indent", ">>>>>>>> " + Repeat("あ", 3),
                  std::string(8, '>') + std::string(61, ' ') + Repeat("あ", 3) + "\r\n"}},
                MailTest::Settings(">", 61, 70, {">"}));
}

TEST(Reflow, CustomMarkWidthCountsInTheIndent) {
    // "＞" is two columns: level 2 plus one space leaves 5 of 10 columns. The
    // second ">" of the first line follows a blank, so it is content.
    ExpectCases({{"wide reply mark", "> > x\n>>" + std::string(7, 'a'),
                  "＞ > x\r\n＞＞ aaaaa\r\n＞＞ aa\r\n"}},
                MailTest::Settings("＞", 1, 10, {">"}));
}

// A plain model of the re-wrap: split into paragraphs first, then cut each one
// into lines by rescanning from its start.
std::string ModelReflow(const std::string& text, const std::string& mark, int afterSpaces,
                        int wrapColumn, int markWidth) {
    auto isMark = [&](std::size_t pos) { return text.compare(pos, mark.size(), mark) == 0; };
    auto width = [&](const std::string& s, std::size_t pos) {
        return Quillory::DisplayWidth(Utf8(s), static_cast<std::int32_t>(pos));
    };
    auto charLength = [](unsigned char lead) -> std::size_t {
        return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    };
    auto attaches = [&](const std::string& s, std::size_t pos) {
        return Quillory::AttachesToPrevious(
            reinterpret_cast<const std::uint8_t*>(s.data()) + pos,
            static_cast<std::int32_t>(charLength(static_cast<unsigned char>(s[pos]))));
    };
    // A character and every character that attaches to it; after a joiner the
    // next character attaches too.
    auto unitLength = [&](const std::string& s, std::size_t pos) {
        std::size_t end = pos;
        bool join = false;
        do {
            join = s.compare(end, 3, "\u200D") == 0;
            end += charLength(static_cast<unsigned char>(s[end]));
        } while (end < s.size() && (join || attaches(s, end)));
        return end - pos;
    };
    auto unitWidth = [&](const std::string& s, std::size_t pos, std::size_t length) {
        long columns = 0;
        for (std::size_t p = pos; p < pos + length;
             p += charLength(static_cast<unsigned char>(s[p])))
            columns += width(s, p);
        return columns;
    };
    std::string out;
    auto marks = [&](int level) {
        if (level <= 0)
            return;
        for (int i = 0; i < level; ++i)
            out += mark;
        out.append(static_cast<std::size_t>(afterSpaces), ' ');
    };
    auto flush = [&](std::string& paragraph, int level) {
        const long indent = level > 0 ? afterSpaces + static_cast<long>(level) * markWidth : 0;
        for (;;) {
            long column = indent;
            std::size_t pos = 0, end = 0;
            while (pos < paragraph.size()) {
                const std::size_t step = unitLength(paragraph, pos);
                column += unitWidth(paragraph, pos, step);
                if (column >= wrapColumn) {
                    end = column == wrapColumn ? pos + step : pos;
                    break;
                }
                pos += step;
            }
            if (end == 0)
                break;
            marks(level);
            out += paragraph.substr(0, end) + "\r\n";
            paragraph.erase(0, end);
        }
        if (!paragraph.empty()) {
            marks(level);
            out += paragraph + "\r\n";
            paragraph.clear();
        }
    };
    std::string paragraph;
    int level = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t lineEnd = text.find_first_of("\r\n", pos);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        std::size_t p = text.find_first_not_of(" \t", pos);
        if (p == std::string::npos || p >= lineEnd) {
            if (lineEnd < text.size()) {
                flush(paragraph, level);
                out += "\r\n";
            }
        } else {
            int n = 0;
            while (p < lineEnd && isMark(p)) {
                ++n;
                p += mark.size();
            }
            while (p < lineEnd && (text[p] == ' ' || text[p] == '\t'))
                ++p;
            if (n != level) {
                flush(paragraph, level);
                level = n;
            }
            paragraph += text.substr(p, lineEnd - p);
        }
        if (lineEnd >= text.size())
            break;
        pos = lineEnd;
        if (text[pos] == '\n') {
            ++pos;
        } else {
            while (pos < text.size() && text[pos] == '\r')
                ++pos;
            if (pos < text.size() && text[pos] == '\n')
                ++pos;
        }
    }
    flush(paragraph, level);
    return out;
}

TEST(Reflow, AgreesWithPlainModelOnRandomText) {
    const char* const pieces[] = {"a",  "b",  "あ",   "ｶ", " ",      "\t",     ">",   ">",
                                  "\n", "\r", "\r\n", "ﾞ", "\u0301", "\u200D", "🏽",
                                  // Kana-block and full-width neighbours of the marks that attach.
                                  "\u3099", "ヴ", "\uFE0F", "ｰ"};
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 400; ++round) {
        const int wrapColumn = 1 + static_cast<int>(next(12));
        const int afterSpaces = static_cast<int>(next(3));
        std::string text;
        const std::uint32_t count = next(80);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Long runs of letters make paragraphs of many lines.
            text += pieces[next(3) == 0 ? next(19) : next(4)];
        }
        SCOPED_TRACE("wrap " + std::to_string(wrapColumn) + ", spaces " +
                     std::to_string(afterSpaces) + ", text \"" + text + "\"");
        const MailSettings settings = MailTest::Settings(">", afterSpaces, wrapColumn, {">"});
        ASSERT_EQ(Reflow(text, settings), ModelReflow(text, ">", afterSpaces, wrapColumn, 1));
    }
}

TEST(Reflow, NoTextThatAnotherHandleSharesIsChangedInPlace) {
    const MailSettings settings = MailTest::Settings(">", 1, 4, {">"});
    const RawLayer::RawString text = Utf8("> abcdefgh\n");
    RawLayer::RawString shared = text;
    EXPECT_FALSE(Quillory::ApplyMailOptionInPlace(shared, Utf8("mr"), settings));
    EXPECT_EQ(Bytes(text), "> abcdefgh\n");
}

TEST(ParagraphBuffer, WrapSearchResumesAcrossAppendsAndCharacterCuts) {
    const MailSettings settings = MailTest::Settings(">", 1, 4, {">"});
    Quillory::ParagraphBuffer buffer;
    const std::string a = "あ";  // three bytes, two columns
    auto append = [&](const std::string& bytes) {
        buffer.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      static_cast<std::int32_t>(bytes.size()));
    };
    append("ab");
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 0, settings), 0);
    // The character is cut by the buffer's end: it would fill the line, but
    // its last unit is not there yet.
    append(a.substr(0, 2));
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 0, settings), 0);
    append(a.substr(2) + "c");
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 0, settings), 5);
    buffer.Consume(5);
    append(a);
    ASSERT_EQ(buffer.Length(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Units()), 4), "c" + a);
    // The line is full, but a mark appended next would still belong to its
    // last character: the end shows once the next character is there.
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 1, settings), 0);
    append("d");
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 1, settings), 4);
    // Each indent gets its own search.
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 2, settings), 1);
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 4, settings), 0);  // nothing fits after it
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 1, settings), 4);
    // A sound mark appended to a full line takes its kana along.
    buffer.Consume(5);
    append("xｶ");
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 2, settings), 0);
    append("ﾞ");
    EXPECT_EQ(Quillory::FindWrapEnd(buffer, 2, settings), 1);
}

}  // namespace
