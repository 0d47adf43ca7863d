#include "foundation/raw_string.h"
#include "support/raw_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TestText::Wide;

using RawLayer::BytesToWide;
using RawLayer::RawApiClass;
using RawLayer::RawEncoding;
using RawLayer::RawNumberParser;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::RawStringKind;
using RawLayer::WideToBytes;
using namespace std::string_literals;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

RawString Bytes(RawEncoding e, const std::string& bytes) {
    return RawString::FromUnits(e, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}
RawString U8(const std::string& bytes) { return Bytes(RawEncoding::Utf8, bytes); }
// The units of any string, each widened, so that one comparison serves both widths.
std::u16string UnitsOf(const RawString& s) {
    std::u16string out;
    for (std::int32_t i = 0; i < s.Length(); ++i) out.push_back(static_cast<char16_t>(s.At(i)));
    return out;
}
std::string BytesOf(const RawString& s) {
    return std::string(reinterpret_cast<const char*>(s.Bytes()), static_cast<std::size_t>(s.Length()));
}

// The terminator that Owned buffers must carry for the system calls.
bool Terminated(const RawString& s) {
    return s.Encoding() == RawEncoding::Wide ? s.Units()[s.Length()] == 0
                                             : s.Bytes()[s.Length()] == 0;
}

// ---- sharing and copy-on-write ----------------------------------------------

TEST(RawStringSharing, CopySharesUntilOneSideChanges) {
    const RawString original = U8("abc");
    RawString copy = original;
    EXPECT_EQ(original.ShareCount(), 1);
    EXPECT_EQ(copy.Data(), original.Data());

    copy.AppendUnit('d');
    EXPECT_EQ(BytesOf(original), "abc");
    EXPECT_EQ(BytesOf(copy), "abcd");
    EXPECT_EQ(original.ShareCount(), 0);
    EXPECT_EQ(copy.ShareCount(), 0);
    EXPECT_TRUE(Terminated(original));
    EXPECT_TRUE(Terminated(copy));
}

TEST(RawStringSharing, EveryEditOfASharedBodyCopiesFirst) {
    const RawString original = U8("abcdef");
    const RawString other = U8("XY");
    struct Row {
        const char* name;
        void (*edit)(RawString&, const RawString&);
    };
    const Row rows[] = {
        {"AppendRange", [](RawString& s, const RawString& o) { s.Append(o); }},
        {"AppendBytes", [](RawString& s, const RawString&) { s.AppendAscii("!"); }},
        {"Concat", [](RawString& s, const RawString& o) { s.Concat(o, o); }},
        {"CopyUnits", [](RawString& s, const RawString& o) { s.CopyUnits(o); }},
        {"OpenGap", [](RawString& s, const RawString&) { s.OpenGap(1, 2); }},
        {"EraseUnits", [](RawString& s, const RawString&) { s.EraseUnits(1, 2); }},
        {"ReplaceRange", [](RawString& s, const RawString& o) { s.ReplaceRange({0, 1}, o, o.Whole()); }},
        {"SetLength", [](RawString& s, const RawString&) { s.SetLength(2); }},
        {"MutableBytes", [](RawString& s, const RawString&) { s.MutableBytes()[0] = 'Z'; }},
        {"AppendDecimal", [](RawString& s, const RawString&) { s.AppendDecimal(-5); }},
        {"AppendDigits", [](RawString& s, const RawString&) { s.AppendDigits(5, 2); }},
        {"Reserve", [](RawString& s, const RawString&) { s.Reserve(100); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawString copy = original;
        row.edit(copy, other);
        EXPECT_EQ(BytesOf(original), "abcdef");
        EXPECT_EQ(original.ShareCount(), 0);
        EXPECT_NE(copy.Data(), original.Data());
    }
}

TEST(RawStringSharing, BorrowedIsCopiedByCopyAndAssignButSharedByAssignShared) {
    char memory[] = "abc";
    const RawString view = RawString::Borrow(RawEncoding::Utf8, memory, 3);
    const RawString copied(view);
    RawString assigned;
    assigned = view;
    RawString shared;
    shared.AssignShared(view);
    const RawString converted = view.AsEncoding(RawEncoding::Utf8);

    memory[0] = 'X';
    EXPECT_EQ(BytesOf(copied), "abc");
    EXPECT_EQ(BytesOf(assigned), "abc");
    EXPECT_EQ(BytesOf(converted), "abc");
    EXPECT_EQ(copied.Kind(), RawStringKind::Owned);
    EXPECT_EQ(BytesOf(shared), "Xbc");
    EXPECT_EQ(shared.Kind(), RawStringKind::Borrowed);
    EXPECT_EQ(view.ShareCount(), 1);
}

TEST(RawStringSharing, LiteralIsSharedWithoutCopyAndCopiedOnWrite) {
    static const char kText[] = "Program";
    const RawString literal = RawString::FromLiteral(RawEncoding::Utf8, kText, 7);
    RawString copy = literal;
    EXPECT_EQ(copy.Data(), static_cast<const void*>(kText));
    EXPECT_EQ(copy.Kind(), RawStringKind::Literal);

    copy.AppendUnit('s');
    EXPECT_EQ(copy.Kind(), RawStringKind::Owned);
    EXPECT_EQ(BytesOf(copy), "Programs");
    EXPECT_STREQ(kText, "Program");

    // A sole holder of a literal is made owned too: the image is never written.
    RawString sole = RawString::FromLiteral(RawEncoding::Utf8, kText, 7);
    sole.SetLength(3);
    EXPECT_EQ(BytesOf(sole), "Pro");
    EXPECT_STREQ(kText, "Program");
}

TEST(RawStringSharing, AssigningAViewOfItsOwnUnitsKeepsThemReadable) {
    RawString s = U8("abcdef");
    s = RawString::Borrow(RawEncoding::Utf8, s.Bytes() + 2, 3);
    EXPECT_EQ(BytesOf(s), "cde");

    RawString t = U8("abcdef");
    t.AssignAs(RawString::Borrow(RawEncoding::Utf8, t.Bytes(), 2), RawEncoding::Wide);
    EXPECT_EQ(UnitsOf(t), u"ab");
}

TEST(RawStringSharing, FreshAndClearedStrings) {
    const RawString fresh;
    EXPECT_EQ(fresh.Kind(), RawStringKind::Unallocated);
    EXPECT_EQ(fresh.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(fresh.Capacity(), 0);
    EXPECT_TRUE(Terminated(fresh));
    const RawString wideFresh(RawEncoding::Wide);
    EXPECT_TRUE(Terminated(wideFresh));

    EXPECT_EQ(RawString::Empty().Kind(), RawStringKind::Unallocated);
    EXPECT_EQ(RawString::Empty().Encoding(), RawEncoding::Utf8);

    // A writer never gets the static empty buffer that every fresh string reads.
    RawString writer;
    writer.MutableBytes()[0] = 'x';
    EXPECT_EQ(writer.Kind(), RawStringKind::Owned);
    EXPECT_EQ(fresh.At(0), 0);
    EXPECT_EQ(*fresh.Bytes(), 0);

    RawString wide = Wide(u"abc");
    RawString keep = wide;
    wide.Clear();
    EXPECT_EQ(wide.Length(), 0);
    EXPECT_EQ(wide.Encoding(), RawEncoding::Wide);
    EXPECT_EQ(UnitsOf(keep), u"abc");
    EXPECT_EQ(keep.ShareCount(), 0);
}

TEST(RawStringSharing, CopiesFromSeveralThreadsKeepTheCountExact) {
    const RawString shared = U8("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                RawString a = shared;
                RawString b;
                b = a;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.ShareCount(), 0);
}

// ---- capacity ---------------------------------------------------------------

TEST(RawStringCapacity, GrowthRuleAndExactReservations) {
    const RawString nine = U8(std::string(9, 'x'));
    const RawString two = U8("ab");
    struct Row {
        const char* name;
        std::int32_t startLength;  // the start string has exactly this capacity
        void (*edit)(RawString&, const RawString& nine, const RawString& two);
        std::int32_t capacity;
    };
    const Row rows[] = {
        {"AppendUnit needs 199", 198, [](RawString& s, const RawString&, const RawString&) { s.AppendUnit('y'); }, 418},
        {"AppendUnit needs 200", 199, [](RawString& s, const RawString&, const RawString&) { s.AppendUnit('y'); }, 500},
        {"AppendRange needs 199", 190, [](RawString& s, const RawString& n, const RawString&) { s.Append(n); }, 418},
        {"Concat reserves once", 189, [](RawString& s, const RawString& n, const RawString& t) { s.Concat(n, t); }, 500},
        {"CopyUnits", 0, [](RawString& s, const RawString& n, const RawString&) { s.CopyUnits(n); }, 38},
        {"fits: no growth", 10, [](RawString& s, const RawString&, const RawString&) { s.EraseUnits(0, 5); s.AppendUnit('y'); }, 10},
        {"ReplaceRange exact", 10, [](RawString& s, const RawString&, const RawString& t) { s.ReplaceRange({0, 0}, t, t.Whole()); }, 12},
        {"OpenGap exact", 10, [](RawString& s, const RawString&, const RawString&) { s.OpenGap(3, 4); }, 14},
        {"AppendDecimal exact", 0, [](RawString& s, const RawString&, const RawString&) { s.AppendDecimal(42); }, 67},
        {"AppendDigits exact", 5, [](RawString& s, const RawString&, const RawString&) { s.AppendDigits(7, 3); }, 8},
        {"Reserve never shrinks", 10, [](RawString& s, const RawString&, const RawString&) { s.Reserve(4); }, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawString s = U8(std::string(static_cast<std::size_t>(row.startLength), 'a'));
        ASSERT_EQ(s.Capacity(), row.startLength);
        row.edit(s, nine, two);
        EXPECT_EQ(s.Capacity(), row.capacity);
        EXPECT_TRUE(Terminated(s));
    }
    EXPECT_EQ(RawString(RawEncoding::Wide, 5).Capacity(), 5);
}

TEST(RawStringCapacity, ManyAppendsReallocateRarely) {
    RawString s;
    int moves = 0;
    const void* last = s.Data();
    for (int i = 0; i < 200000; ++i) {
        s.AppendUnit(static_cast<std::uint16_t>('a' + i % 26));
        if (s.Data() != last) ++moves;
        last = s.Data();
    }
    EXPECT_EQ(s.Length(), 200000);
    EXPECT_LT(moves, 20);
}

TEST(RawStringCapacity, OversizedReserveFailsAsOutOfMemoryAndKeepsTheString) {
    RawString wide = Wide(u"abc");
    // 2 x (2^31 - 1 + 1) bytes: one past what a 32-bit byte count can name.
    EXPECT_THROW(wide.Reserve(kMax), std::bad_alloc);
    EXPECT_EQ(UnitsOf(wide), u"abc");
    EXPECT_THROW(RawString(RawEncoding::Wide, kMax), std::bad_alloc);
}

// ---- raw conversions --------------------------------------------------------

TEST(RawConversion, WideToBytesInByteOrders) {
    const char16_t units[] = {0x3042, 0x0041};
    struct Row {
        RawEncoding encoding;
        std::int32_t capacity;
        std::int32_t count;
        std::string bytes;
    };
    const Row rows[] = {
        {RawEncoding::Utf16BE, 10, 1, std::string("\x30\x42", 2)},
        {RawEncoding::Utf16LE, 10, 1, std::string("\x42\x30", 2)},
        {RawEncoding::Utf16BE, 3, 2, std::string("\x30\x42\x00", 3)},  // cut inside a unit
        {RawEncoding::Utf16LE, 10, 2, std::string("\x42\x30\x41\x00", 4)},
        {RawEncoding::Utf16BE, 0, 2, ""},
        {RawEncoding::Utf16BE, 10, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.encoding) * 100 + row.capacity * 10 + row.count);
        std::uint8_t out[12];
        std::memset(out, 0xEE, sizeof out);
        const std::int32_t n = WideToBytes(row.encoding, out, row.capacity, units, row.count);
        ASSERT_EQ(n, static_cast<std::int32_t>(row.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)), row.bytes);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(RawConversion, BytesToWideInByteOrders) {
    const std::uint8_t bytes[] = {0x30, 0x42, 0x00, 0x41, 0x7F};
    struct Row {
        RawEncoding encoding;
        std::int32_t capacity;
        std::int32_t count;
        std::u16string units;
    };
    const Row rows[] = {
        {RawEncoding::Utf16BE, 4, 4, u"\u3042A"},
        {RawEncoding::Utf16LE, 4, 4, u"\u4230\u4100"},
        {RawEncoding::Utf16BE, 4, 5, u"\u3042A"},  // odd count: the last byte is dropped
        {RawEncoding::Utf16BE, 1, 5, u"\u3042"},
        {RawEncoding::Utf16LE, 0, 4, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.encoding) * 100 + row.capacity * 10 + row.count);
        char16_t out[6];
        std::fill(std::begin(out), std::end(out), char16_t{0xEEEE});
        const std::int32_t n = BytesToWide(row.encoding, out, row.capacity, bytes, row.count);
        ASSERT_EQ(n, static_cast<std::int32_t>(row.units.size()));
        EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(n)), row.units);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(RawConversion, CodePageRoutinesNeverWriteBeyondCapacity) {
    const char16_t units[] = {0x3042, 0x3044, 0x3046};
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Three characters of three bytes each do not fit in three bytes.
    EXPECT_EQ(WideToBytes(RawEncoding::Utf8, out, 3, units, 3), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0xEE);
    // Capacity 0 must not turn into "how much would you need".
    EXPECT_EQ(WideToBytes(RawEncoding::Utf8, out, 0, units, 3), 0);
    char16_t wide[2] = {0xEEEE, 0xEEEE};
    EXPECT_EQ(BytesToWide(RawEncoding::Utf8, wide, 0, reinterpret_cast<const std::uint8_t*>("ab"), 2), 0);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[1], 0xEEEE);
}

// ---- AsEncoding and construction --------------------------------------------

TEST(RawStringEncoding, SameEncodingSharesOtherConverts) {
    const RawString abc = U8("abc");
    const RawString same = abc.AsEncoding(RawEncoding::Utf8);
    EXPECT_EQ(same.Data(), abc.Data());
    EXPECT_EQ(abc.ShareCount(), 1);

    const RawString wide = abc.AsEncoding(RawEncoding::Wide);
    EXPECT_EQ(wide.Encoding(), RawEncoding::Wide);
    EXPECT_EQ(wide.Length(), 3);
    EXPECT_EQ(UnitsOf(wide), u"abc");
    EXPECT_TRUE(Terminated(wide));
    const RawString back = wide.AsEncoding(RawEncoding::Utf8);
    EXPECT_EQ(BytesOf(back), "abc");
    EXPECT_EQ(back.Kind(), RawStringKind::Owned);
}

TEST(RawStringEncoding, ConversionsBetweenEncodings) {
    struct Row {
        const char* name;
        RawEncoding from;
        std::string source;
        RawEncoding to;
        std::string result;  // bytes; Wide results as UTF-16LE bytes
    };
    const Row rows[] = {
        {"utf8 to sjis", RawEncoding::Utf8, "a\xE3\x81\x82", RawEncoding::ShiftJis, "a\x82\xA0"},
        {"sjis 5C trail to utf8", RawEncoding::ShiftJis, "\x95\x5C", RawEncoding::Utf8, "\xE8\xA1\xA8"},
        {"utf8 to utf16be", RawEncoding::Utf8, "\xE3\x81\x82", RawEncoding::Utf16BE, std::string("\x30\x42", 2)},
        {"utf8 to utf16le", RawEncoding::Utf8, "\xE3\x81\x82", RawEncoding::Utf16LE, std::string("\x42\x30", 2)},
        {"utf16le odd length", RawEncoding::Utf16LE, std::string("A\0B", 3), RawEncoding::Wide, std::string("A\0", 2)},
        {"utf16be to le", RawEncoding::Utf16BE, std::string("\x30\x42\x00" "A", 4), RawEncoding::Utf16LE, std::string("\x42\x30" "A\0", 4)},
        {"surrogate pair to utf8", RawEncoding::Utf16BE, "\xD8\x3D\xDE\x00"s, RawEncoding::Utf8, "\xF0\x9F\x98\x80"},
        {"empty", RawEncoding::Utf8, "", RawEncoding::ShiftJis, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RawString converted = Bytes(row.from, row.source).AsEncoding(row.to);
        EXPECT_EQ(converted.Encoding(), row.to);
        const std::size_t width = row.to == RawEncoding::Wide ? 2 : 1;
        EXPECT_EQ(std::string(static_cast<const char*>(converted.Data()),
                              static_cast<std::size_t>(converted.Length()) * width),
                  row.result);
        EXPECT_TRUE(Terminated(converted));
    }
}

// Between UTF-8 and the ANSI code page, whatever the locale makes that,
// the result is what the way through 16-bit text gives: well-formed text and
// text whose bad bytes become replacements alike.
TEST(RawStringEncoding, AnsiAndUtf8ConvertAsThroughWideText) {
    const std::string texts[] = {
        "plain ASCII",
        "\xE3\x81\x82\xEF\xBD\xB1 mixed \xF0\x9F\x98\x80",
        "\xEF\xBB\xBF" "a leading byte order mark",
        std::string("a NUL\0inside", 13),
        "\xE3\x81",              // cut at the end
        "\xC0\xAF \xED\xA0\x80",  // a long form and a surrogate
        "\xFF stray",
        "",
    };
    for (const std::string& text : texts) {
        for (const auto& [from, to] : {std::pair{RawEncoding::Ansi, RawEncoding::Utf8},
                                       std::pair{RawEncoding::Utf8, RawEncoding::Ansi}}) {
            SCOPED_TRACE(testing::PrintToString(text) +
                         (from == RawEncoding::Ansi ? " from ANSI" : " to ANSI"));
            const RawString source = Bytes(from, text);
            const RawString direct = source.AsEncoding(to);
            const RawString throughWide = source.AsEncoding(RawEncoding::Wide).AsEncoding(to);
            EXPECT_EQ(direct.Encoding(), to);
            EXPECT_EQ(BytesOf(direct), BytesOf(throughWide));
            EXPECT_TRUE(Terminated(direct));
        }
    }
}

TEST(RawStringEncoding, ProgramTextIsShiftJisMadeUtf8) {
    const RawString mark = RawString::FromProgramText("\x81\x84");
    EXPECT_EQ(BytesOf(mark), "\xEF\xBC\x9E");
    EXPECT_EQ(mark.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(mark.Kind(), RawStringKind::Owned);
    EXPECT_EQ(BytesOf(RawString::FromProgramText("Common")), "Common");
    EXPECT_EQ(RawString::FromProgramText("").Length(), 0);

    const RawString c = RawString::FromCString("\x81\x84");  // bytes kept as they are
    EXPECT_EQ(BytesOf(c), "\x81\x84");
    EXPECT_EQ(c.Kind(), RawStringKind::Owned);
}

TEST(RawStringEncoding, FromRangeClipsAndConverts) {
    const RawString text = U8("x\xE3\x81\x82y");
    EXPECT_EQ(UnitsOf(RawString::FromRange(RawEncoding::Wide, text, {1, 4})), u"\u3042");
    EXPECT_EQ(BytesOf(RawString::FromRange(RawEncoding::Utf8, text, {kMin, kMax})), BytesOf(text));
    const RawString part = RawString::FromRange(RawEncoding::Utf8, text, {4, 5});
    EXPECT_EQ(BytesOf(part), "y");
    EXPECT_EQ(part.Kind(), RawStringKind::Owned);
    const RawString none = RawString::FromRange(RawEncoding::Wide, text, {3, 1});
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(none.Encoding(), RawEncoding::Wide);
}

// ---- editing ----------------------------------------------------------------

TEST(RawStringEditing, AppendsAdaptOnlyTheWidth) {
    RawString wide = Wide(u"a");
    wide.Append(U8("\xC3\xA9"));  // no decoding: each byte becomes a unit
    EXPECT_EQ(UnitsOf(wide), u"a\u00C3\u00A9");
    wide.AppendUnit(0x3042);
    EXPECT_EQ(wide.At(3), 0x3042);

    RawString narrow = U8("a");
    narrow.Append(Wide(u"\u3042"));
    narrow.AppendUnit(0x1234);
    EXPECT_EQ(BytesOf(narrow), "a\x42\x34");
}

TEST(RawStringEditing, SourceMayBeTheStringItself) {
    RawString s = U8("ab");
    s.Append(s);
    EXPECT_EQ(BytesOf(s), "abab");
    s.Concat(s, U8("-"), s);
    EXPECT_EQ(BytesOf(s), "ababab" "ab-abab");

    RawString t = U8("abcdef");
    t.ReplaceRange({0, 0}, t, {3, 6});
    EXPECT_EQ(BytesOf(t), "defabcdef");
    RawString u = U8("abc");
    u.AppendBytes(u.Bytes(), 3);  // raw pointer into the buffer that grows
    EXPECT_EQ(BytesOf(u), "abcabc");
}

TEST(RawStringEditing, RangesBeyondTheSourceAreClipped) {
    RawString s = U8("ab");
    s.AppendRange(U8("xyz"), {-5, 100});
    EXPECT_EQ(BytesOf(s), "abxyz");
    s.AppendRange(U8("xyz"), {kMax - 1, kMax});
    s.AppendRange(U8("xyz"), {2, 1});
    EXPECT_EQ(BytesOf(s), "abxyz");
}

TEST(RawStringEditing, ReplaceRangeCases) {
    struct Row {
        RawRange range;
        const char* source;
        RawRange sourceRange;
        const char* result;
    };
    const Row rows[] = {
        {{1, 3}, "WXYZ", {0, 4}, "aWXYZdef"},
        {{1, 5}, "WXYZ", {3, 4}, "aZf"},
        {{2, 4}, "", {0, 0}, "abef"},
        {{3, 3}, "WXYZ", {1, 3}, "abcXYdef"},
        {{4, 100}, "Z", {-3, 9}, "abcdZ"},
        {{-8, 2}, "Z", {0, 1}, "Zcdef"},
        {{6, 6}, "Z", {0, 1}, "abcdefZ"},
        {{9, 12}, "Z", {0, 1}, "abcdefZ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        RawString s = U8("abcdef");
        s.ReplaceRange(row.range, U8(row.source), row.sourceRange);
        EXPECT_EQ(BytesOf(s), row.result);
        EXPECT_TRUE(Terminated(s));
    }
}

TEST(RawStringEditing, GapsAndErasureStayInside) {
    struct Row {
        std::int32_t pos;
        std::int32_t count;
        const char* erased;
    };
    const Row rows[] = {
        {1, 2, "adef"}, {4, 100, "abcd"}, {-2, 3, "bcdef"}, {6, 1, "abcdef"},
        {2, -1, "abcdef"}, {kMax, kMax, "abcdef"}, {kMin, kMax, "abcdef"}, {-1, kMax, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pos) + " " + std::to_string(row.count));
        RawString s = U8("abcdef");
        s.EraseUnits(row.pos, row.count);
        EXPECT_EQ(BytesOf(s), row.erased);
        EXPECT_TRUE(Terminated(s));
    }

    RawString wide = Wide(u"abcd");
    wide.OpenGap(1, 2);
    ASSERT_EQ(wide.Length(), 6);
    wide.MutableUnits()[1] = 'X';
    wide.MutableUnits()[2] = 'Y';
    EXPECT_EQ(UnitsOf(wide), u"aXYbcd");
    EXPECT_TRUE(Terminated(wide));
    RawString tail = U8("ab");
    tail.OpenGap(99, 1);  // clipped to the end
    tail.MutableBytes()[2] = 'c';
    EXPECT_EQ(BytesOf(tail), "abc");
}

TEST(RawStringEditing, SetLengthStaysWithinCapacity) {
    RawString s(RawEncoding::Utf8, 4);
    std::memcpy(s.MutableBytes(), "abcd", 4);
    s.SetLength(4);
    EXPECT_EQ(BytesOf(s), "abcd");
    s.SetLength(99);
    EXPECT_EQ(s.Length(), 4);
    s.SetLength(-1);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_TRUE(Terminated(s));

    RawString empty;
    empty.SetLength(0);
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_TRUE(Terminated(RawString()));
}

// ---- comparison and search --------------------------------------------------

TEST(RawStringCompare, EqualsAndNoCase) {
    struct Row {
        RawString a;
        RawString b;
        bool equal;
        bool equalNoCase;
    };
    const Row rows[] = {
        {U8("Common"), U8("Common"), true, true},
        {U8("Common"), U8("COMMON"), false, true},
        {U8("common"), U8("Common"), false, true},
        {U8("Common"), U8("Commons"), false, false},
        {U8("\xC3\x87"), U8("\xC3\xA7"), false, false},  // C-cedilla: only ASCII folds
        {U8("@"), U8("`"), false, false},                // 32 apart but not letters
        {U8("["), U8("{"), false, false},
        {U8("abc"), Wide(u"ABC"), false, true},          // widths compare by value
        {U8(""), Wide(u""), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(BytesOf(row.a.AsEncoding(RawEncoding::Utf8)) + " / " +
                     BytesOf(row.b.AsEncoding(RawEncoding::Utf8)));
        EXPECT_EQ(row.a.Equals(row.b), row.equal);
        EXPECT_EQ(row.b.Equals(row.a), row.equal);
        EXPECT_EQ(row.a.EqualsNoCase(row.b), row.equalNoCase);
        EXPECT_EQ(row.b.EqualsNoCase(row.a), row.equalNoCase);
    }
}

TEST(RawStringCompare, RangesAndPositionsAtTheExtremes) {
    const RawString s = U8("key=Value");
    EXPECT_TRUE(s.EqualsAt(4, U8("Value")));
    EXPECT_TRUE(s.EqualsNoCaseAt(4, U8("VALUE")));
    EXPECT_FALSE(s.EqualsAt(5, U8("Value")));
    EXPECT_FALSE(s.EqualsAt(-1, U8("key")));
    EXPECT_FALSE(s.EqualsAt(kMax, U8("a")));
    EXPECT_FALSE(s.EqualsNoCaseAt(kMax, U8("a")));
    EXPECT_TRUE(s.EqualsAt(kMax, U8("")));
    EXPECT_TRUE(s.Equals({kMin, kMax}, s, s.Whole()));
    EXPECT_TRUE(s.Equals({0, 3}, U8("my key"), {3, 6}));
    EXPECT_TRUE(s.Equals({7, 2}, U8("x"), {5, 5}));  // two empty ranges
}

TEST(RawStringSearch, FindUnitStepsByWholeCharacters) {
    struct Row {
        const char* name;
        RawString text;
        RawRange range;
        std::uint16_t unit;
        std::int32_t found;
    };
    const Row rows[] = {
        {"sjis 5C trail is skipped", Bytes(RawEncoding::ShiftJis, "\x95\x5C\x5C"), {0, 3}, 0x5C, 2},
        {"sjis no match", Bytes(RawEncoding::ShiftJis, "\x95\x5C" "a"), {0, 3}, 0x5C, 3},
        {"sjis IBM extension FA 5C", Bytes(RawEncoding::ShiftJis, "\xFA\x5C" "a\x5C"), {0, 4}, 0x5C, 3},
        {"utf8 trail is skipped", U8("\xE3\x81\x82" "a"), {0, 4}, 0x81, 4},
        {"utf8 ascii", U8("\xE3\x81\x82" "=x"), {0, 5}, '=', 3},
        {"wide low surrogate of pair", Wide(u"\U0001F600\xDE00"), {0, 3}, 0xDE00, 2},
        {"clipped end", U8("abc"), {-4, 100}, 'z', 3},
        {"range end excludes", U8("abc"), {0, 2}, 'c', 2},
        {"begin past length", U8("abc"), {7, 9}, 'a', 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.FindUnit(row.range, row.unit), row.found);
    }
    EXPECT_EQ(U8("a=b=c").FindUnit(2, '='), 3);
}

TEST(RawStringSearch, FindTextStepsByWholeCharacters) {
    struct Row {
        const char* name;
        RawString text;
        RawRange range;
        RawString needle;
        std::int32_t found;
    };
    const Row rows[] = {
        {"middle", U8("abcabd"), {0, 6}, U8("abd"), 3},
        {"at the end", U8("abcd"), {0, 4}, U8("cd"), 2},
        {"crosses the range end", U8("abcd"), {0, 3}, U8("cd"), 3},
        {"empty needle", U8("abcd"), {1, 3}, U8(""), 3},
        {"longer than the text", U8("ab"), {0, 2}, U8("abc"), 2},
        {"sjis trail not a start", Bytes(RawEncoding::ShiftJis, "\x95\x5C\x5C\x5C"), {0, 4}, U8("\\\\"), 2},
        {"utf8 inside a character", U8("\xE3\x81\x82\x81\x82"), {0, 5}, U8("\x81\x82"), 3},
        {"other width", Wide(u"x\u3042y"), {0, 3}, U8("y"), 2},
        {"range clipped", U8("abab"), {-9, 99}, U8("ba"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.FindText(row.range, row.needle), row.found);
    }
    EXPECT_EQ(U8("abab").FindText(1, U8("ab")), 2);
}

TEST(RawStringSearch, SetOperations) {
    const RawString text = U8("  \tab c\t ");
    const RawString blanks = U8(" \t");
    const RawString none = U8("");
    EXPECT_TRUE(text.InSet(0, blanks));
    EXPECT_FALSE(text.InSet(3, blanks));
    EXPECT_FALSE(text.InSet(-1, blanks));
    EXPECT_FALSE(text.InSet(text.Length(), U8(std::string(1, '\0'))));
    EXPECT_FALSE(text.InSet(0, none));

    EXPECT_EQ(text.SkipSet(0, blanks), 3);
    EXPECT_EQ(text.SkipSet(-5, blanks), 3);
    EXPECT_EQ(text.SkipSet(7, blanks), 9);
    EXPECT_EQ(text.SkipSet(50, blanks), 9);
    EXPECT_EQ(text.SkipSet(1, none), 1);

    struct Row {
        RawRange range;
        const RawString* set;
        std::int32_t begin;
        std::int32_t end;
    };
    const Row rows[] = {
        {{0, 9}, &blanks, 3, 7},  {{-3, 99}, &blanks, 3, 7}, {{0, 2}, &blanks, 2, 2},
        {{4, 5}, &blanks, 4, 5},  {{-3, 99}, &none, 0, 9},   {{5, 6}, &blanks, 6, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range.begin * 100 + row.range.end);
        const RawRange trimmed = text.TrimSet(row.range, *row.set);
        EXPECT_EQ(trimmed.begin, row.begin);
        EXPECT_EQ(trimmed.end, row.end);
    }
}

// ---- character structure ----------------------------------------------------

TEST(RawStringStructure, AtOutsideTheStringIsZero) {
    const RawString s = U8("ab");
    EXPECT_EQ(s.At(-1), 0);
    EXPECT_EQ(s.At(2), 0);
    EXPECT_EQ(s.At(kMin), 0);
    EXPECT_EQ(Wide(u"\u3042").At(0), 0x3042);
    EXPECT_EQ(U8("\xE3").At(0), 0xE3);
}

TEST(RawStringStructure, ExtraUnitsByEncoding) {
    struct Row {
        const char* name;
        RawString text;
        std::int32_t pos;
        std::int32_t extra;
    };
    const Row rows[] = {
        {"wide high surrogate", Wide(u"\U0001F600"), 0, 1},
        {"wide low surrogate", Wide(u"\U0001F600"), 1, 0},
        {"wide bmp", Wide(u"\u3042"), 0, 0},
        {"sjis lead 81", Bytes(RawEncoding::ShiftJis, "\x81\x40"), 0, 1},
        {"sjis lead EF", Bytes(RawEncoding::ShiftJis, "\xEF\x40"), 0, 1},
        {"sjis half-width kana", Bytes(RawEncoding::ShiftJis, "\xB1"), 0, 0},
        // Code page 932's user-defined and IBM extension leads.
        {"sjis F0", Bytes(RawEncoding::ShiftJis, "\xF0\x40"), 0, 1},
        {"sjis FC", Bytes(RawEncoding::ShiftJis, "\xFC\x4B"), 0, 1},
        {"sjis FD", Bytes(RawEncoding::ShiftJis, "\xFD"), 0, 0},
        {"utf8 ascii", U8("a"), 0, 0},
        {"utf8 trail", U8("\x80"), 0, 0},
        {"utf8 C1", U8("\xC1"), 0, 0},
        {"utf8 C2", U8("\xC2"), 0, 1},
        {"utf8 E3", U8("\xE3"), 0, 2},
        {"utf8 F4", U8("\xF4"), 0, 3},
        {"utf8 FB", U8("\xFB"), 0, 4},
        {"utf8 FD", U8("\xFD"), 0, 5},
        {"utf8 FE", U8("\xFE"), 0, 0},
        {"utf16le unit", Bytes(RawEncoding::Utf16LE, "A\0"s), 0, 1},
        {"utf16le high surrogate", Bytes(RawEncoding::Utf16LE, "\x3D\xD8\x00\xDE"s), 0, 3},
        {"utf16le odd position", Bytes(RawEncoding::Utf16LE, "\x3D\xD8\x00\xDE"s), 1, 0},
        {"utf16be high surrogate", Bytes(RawEncoding::Utf16BE, "\xD8\x3D\xDE\x00"s), 0, 3},
        {"utf16be low surrogate", Bytes(RawEncoding::Utf16BE, "\xD8\x3D\xDE\x00"s), 2, 1},
        {"euc-jp lead", Bytes(RawEncoding::EucJp, "\xA4\xA2"), 0, 0},
        {"out of range", U8("\xE3"), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.ExtraUnits(row.pos), row.extra);
    }
}

TEST(RawStringStructure, ApiClassByEncodingAndContent) {
    struct Row {
        const char* name;
        RawString text;
        RawApiClass cls;
    };
    const Row rows[] = {
        {"empty wide", RawString(RawEncoding::Wide), RawApiClass::EmptyText},
        {"ascii utf8", U8("C:\\x y~"), RawApiClass::NarrowApi},
        {"utf8 DEL", U8("\x7F"), RawApiClass::NeedsWide},
        {"utf8 kana", U8("\xE3\x81\x82"), RawApiClass::NeedsWide},
        {"sjis", Bytes(RawEncoding::ShiftJis, "\x82\xA0"), RawApiClass::NarrowApi},
        {"ansi", Bytes(RawEncoding::Ansi, "\xE9"), RawApiClass::NarrowApi},
        {"wide", Wide(u"a"), RawApiClass::WideApi},
        {"utf16le", Bytes(RawEncoding::Utf16LE, "a\0"s), RawApiClass::NeedsWide},
        {"euc-jp", Bytes(RawEncoding::EucJp, "a"), RawApiClass::NeedsWide},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.ApiClass(), row.cls);
    }
}

// ---- numbers ----------------------------------------------------------------

TEST(RawStringNumbers, DecimalAndFixedWidthDigits) {
    struct DecimalRow {
        std::int64_t value;
        const char* text;
    };
    const DecimalRow decimals[] = {
        {0, "0"},
        {7, "7"},
        {-12, "-12"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const DecimalRow& row : decimals) {
        SCOPED_TRACE(row.text);
        RawString s = U8("n=");
        s.AppendDecimal(row.value);
        EXPECT_EQ(BytesOf(s), std::string("n=") + row.text);
        EXPECT_EQ(BytesOf(RawString::FromDecimal(row.value)), row.text);
        RawString wide(RawEncoding::Wide);
        wide.AppendDecimal(row.value);
        EXPECT_EQ(BytesOf(wide.AsEncoding(RawEncoding::Utf8)), row.text);
    }

    struct DigitsRow {
        std::uint64_t value;
        std::int32_t width;
        const char* text;
    };
    const DigitsRow digits[] = {
        {7, 3, "007"},
        {987, 2, "87"},
        {0, 1, "0"},
        {5, 0, ""},
        {5, -3, ""},
        {std::numeric_limits<std::uint64_t>::max(), 22, "0018446744073709551615"},
    };
    for (const DigitsRow& row : digits) {
        SCOPED_TRACE(row.text);
        RawString s = U8("#");
        s.AppendDigits(row.value, row.width);
        EXPECT_EQ(BytesOf(s), std::string("#") + row.text);
        EXPECT_TRUE(Terminated(s));
    }
}

TEST(RawStringNumbers, Parser) {
    struct Row {
        const char* text;
        RawRange range;
        bool ok;
        char sign;
        int base;
        std::uint64_t magnitude;
    };
    const Row rows[] = {
        {"0x1F", {0, 4}, true, 0, 16, 31},
        {"0xff", {0, 4}, true, 0, 16, 255},
        {"-12", {0, 3}, true, '-', 10, 12},
        {"+0b101", {0, 6}, true, '+', 2, 5},
        {"0", {0, 1}, true, 0, 10, 0},
        {"007", {0, 3}, true, 0, 10, 7},
        {"12a", {0, 3}, false, 0, 10, 12},
        {"+", {0, 1}, false, '+', 10, 0},
        {"", {0, 0}, true, 0, 10, 0},
        {"0X1F", {0, 4}, false, 0, 10, 0},  // only a small x selects base 16
        {"0b12", {0, 4}, false, 0, 2, 1},
        {"a", {0, 1}, false, 0, 10, 0},
        {"18446744073709551617", {0, 20}, true, 0, 10, 1},  // wraps at 64 bits
        {"x=42;", {2, 4}, true, 0, 10, 42},
        {"42", {-5, 99}, true, 0, 10, 42},
        {"42", {5, 9}, true, 0, 10, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const RawString text = U8(row.text);
        RawNumberParser parser(text, row.range);
        EXPECT_EQ(parser.Parse(), row.ok);
        EXPECT_EQ(parser.Sign(), row.sign);
        EXPECT_EQ(parser.Base(), row.base);
        EXPECT_EQ(parser.Magnitude(), row.magnitude);
    }

    const RawString negative = U8("-12");
    RawNumberParser parser(negative, negative.Whole());
    ASSERT_TRUE(parser.Parse());
    EXPECT_EQ(parser.ValueAsInt32(), -12);
    const RawString big = U8("4294967297");  // 2^32 + 1
    RawNumberParser wrapped(big, big.Whole());
    ASSERT_TRUE(wrapped.Parse());
    EXPECT_EQ(wrapped.ValueAsInt32(), 1);
    const RawString stop = U8("12;3");
    RawNumberParser failed(stop, stop.Whole());
    EXPECT_FALSE(failed.Parse());
    EXPECT_EQ(failed.Position(), 2);

    // The parser keeps the text alive itself.
    RawNumberParser fromTemporary(U8("0x1F"), RawRange{0, 4});
    ASSERT_TRUE(fromTemporary.Parse());
    EXPECT_EQ(fromTemporary.Magnitude(), 31u);
}

}  // namespace
