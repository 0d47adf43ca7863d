#include "foundation/raw_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawListAllocator;
using RawLayer::RawListR;
using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::RawStringList;

RawString U8(const char* text) {
    return RawString::FromCString(text);
}

std::string Text(const RawString& s) {
    const RawString utf8 = s.AsEncoding(RawEncoding::Utf8);
    return std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                       static_cast<std::size_t>(utf8.Length()));
}

std::vector<std::string> Texts(const RawStringList& list) {
    std::vector<std::string> out;
    for (const RawString& s : list)
        out.push_back(Text(s));
    return out;
}

// Records what the list hands back for freeing, to see when and in which order.
std::vector<std::string> g_freed;

class RecordingAllocator : public RawListAllocator<RawString> {
public:
    void FreeItem(RawString* element) override {
        g_freed.push_back(Text(*element));
        delete element;
    }
};
using RecordingList = RawListR<RecordingAllocator, RawString>;

TEST(RawList, CopiesShareOneBlockAndSeeEveryAppend) {
    RawStringList a;
    a.Append(U8("one"));
    RawStringList b(a);
    EXPECT_EQ(a.ShareCount(), 1);
    b.Append(U8("two"));
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"one", "two"}));

    RawStringList c;
    c.Append(U8("own"));
    c = a;  // drops its own block, shares a's
    EXPECT_EQ(a.ShareCount(), 2);
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"one", "two"}));
}

TEST(RawList, LastReleaseFreesEveryElementOnceInOrder) {
    g_freed.clear();
    {
        auto* first = new RecordingList;
        first->Append(U8("a"));
        first->Append(U8("b"));
        RecordingList second(*first);
        second.Append(U8("c"));
        delete first;
        EXPECT_TRUE(g_freed.empty()) << "releasing a shared block must free nothing";
        EXPECT_EQ(second.ShareCount(), 0);
    }
    EXPECT_EQ(g_freed, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RawList, AssignmentWithinOneBlockKeepsIt) {
    // Assignment releases the target's block first; between holders of the
    // same block that must not free it.
    g_freed.clear();
    {
        RecordingList a;
        a.Append(U8("x"));
        RecordingList& alias = a;
        a = alias;
        RecordingList b(a);
        b = a;
        EXPECT_TRUE(g_freed.empty());
        EXPECT_EQ(a.Count(), 1);
        EXPECT_EQ(a.ShareCount(), 1);
    }
    EXPECT_EQ(g_freed, (std::vector<std::string>{"x"}));
}

TEST(RawList, ResetDetachesFromCopies) {
    RawStringList a;
    a.Append(U8("kept"));
    RawStringList b(a);
    b.Reset();
    b.Append(U8("new"));
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(Texts(b), (std::vector<std::string>{"new"}));
    EXPECT_EQ(a.ShareCount(), 0);
}

TEST(RawList, EmptyListVisitsNothing) {
    RawStringList list;
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_EQ(list.Count(), 0);
    RawParameterList parameters;
    EXPECT_EQ(parameters.Find(RawString()), nullptr);
}

TEST(RawList, AppendSharesTheStringBody) {
    const RawString value = U8("shared");
    RawStringList list;
    list.Append(value);
    EXPECT_EQ(value.ShareCount(), 1);
    EXPECT_EQ(list.begin()->Bytes(), value.Bytes());
}

struct SplitRow {
    const char* name;
    const char* text;
    RawRange range;  // {0, -1} stands for the whole text
    std::vector<std::string> pieces;
};

TEST(RawStringListSplit, CutsAtCommasAndTrimsBlanks) {
    const SplitRow rows[] = {
        {"blanks and empty pieces", " x ,y,,", {0, -1}, {"x", "y", "", ""}},
        {"comma then blank", "a, b", {0, -1}, {"a", "b"}},
        {"tabs trimmed, inner blank kept", "\ta b\t, c", {0, -1}, {"a b", "c"}},
        {"no comma", "alone", {0, -1}, {"alone"}},
        {"only blanks", "  ", {0, -1}, {""}},
        {"empty text", "", {0, -1}, {}},
        {"empty range", "a,b", {1, 1}, {}},
        {"reversed range", "a,b", {2, 1}, {}},
        {"part of the text", "a,bc,d", {2, 4}, {"bc"}},
        {"range clipped to the text", "a,b", {-5, 99}, {"a", "b"}},
        {"multi-byte pieces",
         "\xE6\x97\xA5, \xE6\x9C\xAC",
         {0, -1},
         {"\xE6\x97\xA5", "\xE6\x9C\xAC"}},
        // A lead byte whose character is cut short does not swallow the comma.
        {"broken character before a comma", "\xE6,x", {0, -1}, {"\xE6", "x"}},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RawString text = U8(row.text);
        const RawRange range = row.range.end < 0 ? text.Whole() : row.range;
        RawStringList list;
        list.Append(U8("before"));
        const std::int32_t appended = list.Split(text, range);
        EXPECT_EQ(appended, static_cast<std::int32_t>(row.pieces.size()));
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), row.pieces.begin(), row.pieces.end());
        EXPECT_EQ(Texts(list), expected);
    }
}

TEST(RawStringListSplit, PiecesKeepTheTextsEncoding) {
    const RawString wide = U8("p, q").AsEncoding(RawEncoding::Wide);
    RawStringList list;
    ASSERT_EQ(list.Split(wide, wide.Whole()), 2);
    for (const RawString& piece : list)
        EXPECT_EQ(piece.Encoding(), RawEncoding::Wide);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"p", "q"}));
}

TEST(RawParameterList, FindComparesWholeNamesByTheFlag) {
    RawParameterList list;
    list.Append(U8("maxlength"), U8("10"));
    list.Append(U8(""), U8("blank"));
    list.Append(U8("Max"), U8("short"));

    const RawParameterUnit* found = list.Find(U8("MaxLength"));
    ASSERT_NE(found, nullptr) << "flag 0 compares ASCII letters without case";
    EXPECT_EQ(Text(found->value), "10");
    EXPECT_EQ(Text(list.Find(U8(""))->value), "blank");
    EXPECT_EQ(Text(list.Find(U8("max"))->value), "short") << "a prefix is no match";
    EXPECT_FALSE(list.Contains(U8("maxlengt")));
    EXPECT_FALSE(list.Contains(U8("maxlength ")));

    list.SetCaseSensitive(true);
    EXPECT_FALSE(list.Contains(U8("MaxLength")));
    EXPECT_TRUE(list.Contains(U8("maxlength")));
}

TEST(RawParameterList, DuplicatesResolveToTheFirst) {
    RawParameterList list;
    list.Append(U8("key"), U8("1"));
    list.Append(U8("key"), U8("2"));
    EXPECT_EQ(Text(list.ValueOr(U8("key"), U8("none"))), "1");
    list.SetValue(U8("KEY"), U8("changed"));
    std::vector<std::string> values;
    for (const RawParameterUnit& unit : list)
        values.push_back(Text(unit.value));
    EXPECT_EQ(values, (std::vector<std::string>{"changed", "2"}));
}

TEST(RawParameterList, ValueLookupAndSetValue) {
    RawParameterList list;
    EXPECT_EQ(Text(list.ValueOr(U8("Mark"), U8(">"))), ">");
    RawString name = U8("Mark");
    list.SetValue(name, U8("|"));
    ASSERT_EQ(list.Count(), 1);
    name.AppendAscii("Changed");
    EXPECT_EQ(Text(list.begin()->name), "Mark") << "a set value's new unit owns a copy of the name";
    EXPECT_EQ(Text(list.ValueOr(U8("mark"), U8(">"))), "|");
    list.SetValue(U8("MARK"), U8("#"));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(Text(list.ValueOr(U8("Mark"), U8(">"))), "#");
}

TEST(RawParameterList, CopiesShareUnitsAndTheFlag) {
    RawParameterList a;
    a.SetCaseSensitive(true);
    a.Append(U8("t"), U8("old"));
    RawParameterList b(a);
    EXPECT_TRUE(b.CaseSensitive());
    b.SetValue(U8("t"), U8("new"));
    EXPECT_EQ(Text(a.ValueOr(U8("t"), U8(""))), "new");

    RawParameterList c;
    c = a;
    EXPECT_TRUE(c.CaseSensitive());
    EXPECT_FALSE(c.Contains(U8("T")));
}

}  // namespace
