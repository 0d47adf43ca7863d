#include "transform/word_options.h"
#include "support/raw_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillory {
namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::Utf8;
using TestText::BytesOf;

std::string Apply(const std::string& option, const std::string& text) {
    RawString result = ApplyWordOption(Utf8(text), RawString::FromCString(option.c_str()));
    EXPECT_EQ(result.Encoding(), RawEncoding::Utf8);
    return BytesOf(result);
}

struct WordCase {
    const char* option;
    const char* input;
    const char* expected;
};

TEST(WordOptionTest, Table) {
    static const WordCase kCases[] = {
        {"wu", "straße Ä", "STRAßE Ä"},  // multi-byte characters pass through intact
        {"wu", "az_AZ-09@[`{", "AZ_AZ-09@[`{"},
        {"wl", "ÄBC Straße @Z[", "Äbc straße @z["},
        {"wc", "hello WORLD", "Hello World"},
        {"wc", "mcDONALD's", "Mcdonald'S"},
        {"wc", "2nd o'neil-smith", "2nd O'Neil-Smith"},
        {"wc", "foo_bar\r\nbaz", "Foo_Bar\r\nBaz"},
        {"wc", "abc日本DEF", "Abc日本Def"},  // the bytes of 日本 end the word like any other unit
        {"wv", "FooBar baz-Qux", "fooBar baz-Qux"},
        {"wv", "_Foo 9Lives -X", "_Foo 9Lives -X"},
        {"wv", "ABC\nDEF", "aBC\ndEF"},
        {"wv", "éAbc", "éabc"},
        {"ws", "a-b c_d, é", "abc_d"},
        {"ws", "one\r\ntwo\tthree", "onetwothree"},
        {"wx", "_foo__bar_", "foobar"},
        {"wx", "a-b c", "a-b c"},
        {"wa", "fooBar2Baz", "foo_Bar2_Baz"},
        {"wa", "XMLParser", "XMLParser"},
        {"wa", "parseXMLData", "parse_XMLData"},
        {"wa", "foo_Bar foo-Bar", "foo_Bar foo-Bar"},
        {"wa", "ABC", "ABC"},
        {"wa", "a1B", "a1_B"},
        {"wa", "aB_C", "a_B_C"},
        {"wa", "aBcDeFgH", "a_Bc_De_Fg_H"},  // every other unit gains a '_': the result grows
        {"wa", "a B\nxY éZ", "a B\nx_Y éZ"},
    };
    for (const WordCase& row : kCases) {
        SCOPED_TRACE(std::string(row.option) + " on \"" + row.input + "\"");
        EXPECT_EQ(Apply(row.option, row.input), row.expected);
        // In place, the same bytes, for every option that does not grow the text.
        RawString own = Utf8(row.input);
        const bool inPlace = ApplyWordOptionInPlace(own, RawString::FromCString(row.option));
        EXPECT_EQ(inPlace, std::string(row.option) != "wa");
        EXPECT_EQ(BytesOf(own), inPlace ? row.expected : row.input);
    }
}

TEST(WordOptionTest, NoTextThatAnotherHandleSharesIsChangedInPlace) {
    const RawString text = Utf8("fooBar");
    RawString shared = text;
    EXPECT_FALSE(ApplyWordOptionInPlace(shared, RawString::FromCString("wu")));
    const std::vector<char> buffer = {'a', 'B'};
    RawString borrowed = RawString::Borrow(RawEncoding::Utf8, buffer.data(), 2);
    EXPECT_FALSE(ApplyWordOptionInPlace(borrowed, RawString::FromCString("wu")));
    EXPECT_EQ(BytesOf(text), "fooBar");
    EXPECT_EQ(buffer[0], 'a');
}

TEST(WordOptionTest, EmptyTextStaysEmpty) {
    for (const char* option : {"wu", "wl", "wc", "wv", "ws", "wx", "wa"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Apply(option, ""), "");
    }
}

TEST(WordOptionTest, OptionsCompose) {
    RawString text = Utf8("foo_bar_baz");
    for (const char* option : {"wc", "wx", "wv"}) {
        text = ApplyWordOption(text, RawString::FromCString(option));
    }
    EXPECT_EQ(BytesOf(text), "fooBarBaz");

    text = Utf8("fooBar");
    for (const char* option : {"wa", "wu"}) {
        text = ApplyWordOption(text, RawString::FromCString(option));
    }
    EXPECT_EQ(BytesOf(text), "FOO_BAR");
}

TEST(WordOptionTest, OtherNamesGiveTheSameString) {
    const RawString text = Utf8("fooBar");
    for (const char* name : {"WU", "Wu", "w", "wuu", "", "az", "mq"}) {
        SCOPED_TRACE(name);
        RawString result = ApplyWordOption(text, RawString::FromCString(name));
        EXPECT_EQ(result.Bytes(), text.Bytes()) << "expected the input's own body";
    }
}

TEST(WordOptionTest, InputIsNotChanged) {
    const RawString text = Utf8("fooBar");
    RawString shared = text;
    ApplyWordOption(shared, RawString::FromCString("wu"));
    ApplyWordOption(shared, RawString::FromCString("wa"));
    EXPECT_EQ(BytesOf(text), "fooBar");
}

TEST(WordOptionTest, ReadsOnlyTheTextsOwnBytes) {
    // A borrowed buffer has no terminator; the sanitizer build catches a read past it.
    const std::vector<char> buffer = {'a', 'B', 'c', 'D'};
    RawString text = RawString::Borrow(RawEncoding::Utf8, buffer.data(), 4);
    EXPECT_EQ(BytesOf(ApplyWordOption(text, RawString::FromCString("wa"))), "a_Bc_D");
    EXPECT_EQ(BytesOf(ApplyWordOption(text, RawString::FromCString("wc"))), "Abcd");
}

TEST(WordOptionTest, WideTextIsWorkedOnAsUtf8) {
    const char16_t units[] = {u'f', u'o', u'o', u'B', u'a', u'r', u'\u00e9'};
    RawString text = RawString::FromUnits(RawEncoding::Wide, units, 7);
    RawString result = ApplyWordOption(text, RawString::FromCString("wa"));
    EXPECT_EQ(result.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(BytesOf(result), "foo_Baré");
}

TEST(WordOptionTest, WideCaseChangesGiveTheirUtf8FormsResult) {
    // Lone surrogates (the UTF-8 form has U+FFFD for them), pairs, and a
    // surrogate on either side of each 16-unit block's edge.
    const std::u16string filler = u"aZ\u3042\uFF41@[`{";
    const std::u16string cases[] = {
        u"", u"abcXYZ@[`{", u"\u00e9t\u00e9 \U0001F600 ok", u"x\xD800", u"\xDC00y",
        u"\xDC00\xD800", u"a\xD800\xD800\xDC00" u"b", filler + filler + u"\U0001F600" + filler,
        u"abcdefghijklmno\U0001F600pq", u"abcdefghijklmnop\xD83D", u"abcdefghijklmno\xDE00",
        filler + filler + filler + filler + filler,
    };
    for (const char* option : {"wu", "wl"}) {
        for (const std::u16string& units : cases) {
            SCOPED_TRACE(testing::Message() << option << " " << units.size() << " units");
            const RawString name = RawString::FromCString(option);
            const RawString text = TestText::Wide(units);
            const RawString result = ApplyWordOption(text, name);
            EXPECT_EQ(result.Encoding(), RawEncoding::Wide);
            const RawString viaUtf8 =
                ApplyWordOption(text.AsEncoding(RawEncoding::Utf8), name).AsEncoding(RawEncoding::Wide);
            EXPECT_TRUE(result.Equals(viaUtf8));
            EXPECT_TRUE(WordOptionTakesUnits(name));
        }
    }
    for (const char* option : {"wc", "wv", "ws", "wx", "wa", "ah", "x"}) {
        EXPECT_FALSE(WordOptionTakesUnits(RawString::FromCString(option))) << option;
    }
}

}  // namespace
}  // namespace Quillory
