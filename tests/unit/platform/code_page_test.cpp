#include "platform/code_page.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "unit/platform/code_page_fixture.h"

namespace {

using Platform::ConvertError;
using Platform::ConvertFromWide;
using Platform::ConvertResult;
using Platform::ConvertToWide;
using Platform::kCodePageEucJp;
using Platform::kCodePageShiftJis;
using Platform::kCodePageUtf7;
using Platform::kCodePageUtf8;

std::string ReadFixture(const char* name) {
    const char* root = std::getenv("QUILLORY_SOURCE_DIR");
    if (root == nullptr) {
        return {};
    }
    std::ifstream in(std::string(root) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows where this program reads better than the system it was measured on:
// the system's UTF-8 decoder drops everything after a sequence cut short by
// the end of the input, text included; the program keeps that text.
const std::map<std::string, std::string> kSoundDeviations = {
    {"mb 65001 E341", "FFFD.0041"},
    {"mb 65001 F09F41", "FFFD.0041"},
    {"mb 65001 F041", "FFFD.0041"},
    {"mb 65001 E300", "FFFD.0000"},
};

TEST(CodePageFixture, ThisBuildConvertsAsTheWindowsBuildDid) {
    const std::string text = ReadFixture("code_page_windows.txt");
    if (text.empty()) {
        GTEST_SKIP()
            << "tests/fixtures/code_page_windows.txt not found (QUILLORY_SOURCE_DIR unset?)";
    }
    const auto expected = CodePageFixture::Parse(text);
    ASSERT_GT(expected.size(), 400u);
    std::map<std::string, std::vector<std::string>> actual;
    for (auto& row : CodePageFixture::Compute()) {
        actual[row.key] = std::move(row.entries);
    }
    ASSERT_EQ(actual.size(), expected.size())
        << "the fixture's rows are not the rows computed here: run code_page_fixture_writer "
           "under Wine to refresh it";

    int differences = 0;
    int unmeasured = 0;
    for (const auto& row : expected) {
        const auto found = actual.find(row.key);
        ASSERT_NE(found, actual.end()) << row.key << ": not computed here";
        const auto& got = found->second;
        ASSERT_EQ(got.size(), row.entries.size()) << row.key;
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::string want = row.entries[i];
            // The system had no converter for it (EUC-JP under Wine): tested on its own below.
            if (want == "!UnsupportedCodePage" && got[i] != want) {
                ++unmeasured;
                continue;
            }
            const auto deviation = kSoundDeviations.find(row.key);
            if (deviation != kSoundDeviations.end() && got[i] == deviation->second) {
                continue;
            }
            if (got[i] != want && ++differences <= 40) {
                ADD_FAILURE() << row.key << (got.size() > 1 ? " [" + std::to_string(i) + "]" : "")
                              << ": Windows " << want << ", here " << got[i];
            }
        }
    }
    EXPECT_EQ(differences, 0);
    if (unmeasured > 0) {
        std::printf("%d fixture entries had no Windows result to compare with\n", unmeasured);
    }
}

// The fixture's own format: runs collapse and expand, comments and CR are ignored.
TEST(CodePageFixture, FormatAndParseAgree) {
    const std::vector<CodePageFixture::Row> rows = {
        {"a", {"1", "1", "1", "2", "2", "!InvalidParameter"}},
        {"b c", {"empty"}},
    };
    const std::string text = CodePageFixture::Format(rows);
    EXPECT_NE(text.find("a = 1*3 2 2 !InvalidParameter\n"), std::string::npos) << text;
    const auto back = CodePageFixture::Parse("# note\r\n\r\n" + text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].entries, rows[0].entries);
    EXPECT_EQ(back[1].key, "b c");
    EXPECT_EQ(back[1].entries, rows[1].entries);
}

// ---- Calling conventions -------------------------------------------------

struct ToWideCall {
    const char* name;
    unsigned codePage;
    const char* src;
    int srcBytes;
    bool withBuffer;
    int capacity;
    ConvertResult want;
};

TEST(ConvertToWide, SizeQueryCapacityAndBadArguments) {
    // clang-format off
    const ToWideCall calls[] = {
        {"size query", kCodePageUtf8, "a\xE3\x81\x82", 4, false, 0, {2, ConvertError::None}},
        {"size query, buffer given but capacity 0", kCodePageUtf8, "abc", 3, true, 0,
         {3, ConvertError::None}},
        {"exact capacity", kCodePageShiftJis, "a\x82\xA0", 3, true, 2, {2, ConvertError::None}},
        {"one unit short", kCodePageShiftJis, "a\x82\xA0", 3, true, 1,
         {0, ConvertError::InsufficientBuffer}},
        {"pair does not fit", kCodePageUtf8, "\xF0\x9F\x98\x80", 4, true, 1,
         {0, ConvertError::InsufficientBuffer}},
        {"-1 counts the terminator", kCodePageUtf8, "ab", -1, false, 0, {3, ConvertError::None}},
        {"empty source", kCodePageUtf8, "", 0, false, 0, {0, ConvertError::InvalidParameter}},
        {"null source", kCodePageUtf8, nullptr, 3, false, 0, {0, ConvertError::InvalidParameter}},
        {"count below -1", kCodePageUtf8, "abc", -2, false, 0,
         {0, ConvertError::InvalidParameter}},
        {"negative capacity", kCodePageUtf8, "abc", 3, true, -1,
         {0, ConvertError::InvalidParameter}},
        {"capacity without buffer", kCodePageUtf8, "abc", 3, false, 8,
         {0, ConvertError::InvalidParameter}},
        {"unknown code page", 12345, "abc", 3, false, 0, {0, ConvertError::UnsupportedCodePage}},
    };
    // clang-format on
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        char16_t buffer[8] = {};
        const ConvertResult r = ConvertToWide(c.codePage, c.src, c.srcBytes,
                                              c.withBuffer ? buffer : nullptr, c.capacity);
        EXPECT_EQ(r.count, c.want.count);
        EXPECT_EQ(r.error, c.want.error);
    }
}

struct FromWideCall {
    const char* name;
    unsigned codePage;
    const char16_t* src;
    int srcUnits;
    bool withBuffer;
    int capacity;
    ConvertResult want;
};

TEST(ConvertFromWide, SizeQueryCapacityAndBadArguments) {
    // clang-format off
    const FromWideCall calls[] = {
        {"size query", kCodePageUtf8, u"a\u3042", 2, false, 0, {4, ConvertError::None}},
        {"exact capacity", kCodePageShiftJis, u"a\u3042", 2, true, 3, {3, ConvertError::None}},
        {"half a double-byte character short", kCodePageShiftJis, u"a\u3042", 2, true, 2,
         {0, ConvertError::InsufficientBuffer}},
        {"UTF-8 character cut by the capacity", kCodePageUtf8, u"a\u3042", 2, true, 3,
         {0, ConvertError::InsufficientBuffer}},
        {"UTF-7 closing dash does not fit", kCodePageUtf7, u"\u00e9", 1, true, 4,
         {0, ConvertError::InsufficientBuffer}},
        {"-1 counts the terminator", kCodePageUtf8, u"ab", -1, false, 0, {3, ConvertError::None}},
        {"empty source", kCodePageUtf8, u"", 0, false, 0, {0, ConvertError::InvalidParameter}},
        {"null source", kCodePageUtf8, nullptr, 2, false, 0, {0, ConvertError::InvalidParameter}},
        {"negative capacity", kCodePageUtf8, u"ab", 2, true, -3,
         {0, ConvertError::InvalidParameter}},
        {"capacity without buffer", kCodePageUtf8, u"ab", 2, false, 8,
         {0, ConvertError::InvalidParameter}},
        {"unknown code page", 12345, u"ab", 2, false, 0, {0, ConvertError::UnsupportedCodePage}},
    };
    // clang-format on
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        char buffer[8] = {};
        const ConvertResult r = ConvertFromWide(c.codePage, c.src, c.srcUnits,
                                                c.withBuffer ? buffer : nullptr, c.capacity);
        EXPECT_EQ(r.count, c.want.count);
        EXPECT_EQ(r.error, c.want.error);
    }
}

// ---- Round trips ---------------------------------------------------------

std::u16string ToWideString(unsigned codePage, const std::string& bytes) {
    const ConvertResult size =
        ConvertToWide(codePage, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    EXPECT_EQ(size.error, ConvertError::None);
    std::u16string out(static_cast<std::size_t>(size.count), u'\0');
    const ConvertResult r = ConvertToWide(codePage, bytes.data(), static_cast<int>(bytes.size()),
                                          out.data(), size.count);
    EXPECT_EQ(r.count, size.count);
    return out;
}

std::string FromWideString(unsigned codePage, const std::u16string& units) {
    const ConvertResult size =
        ConvertFromWide(codePage, units.data(), static_cast<int>(units.size()), nullptr, 0);
    EXPECT_EQ(size.error, ConvertError::None);
    std::string out(static_cast<std::size_t>(size.count), '\0');
    const ConvertResult r = ConvertFromWide(codePage, units.data(), static_cast<int>(units.size()),
                                            out.data(), size.count);
    EXPECT_EQ(r.count, size.count);
    return out;
}

TEST(ConvertUtf7, RoundTripsAndKnownForms) {
    struct Case {
        const char16_t* text;
        const char* utf7;  // nullptr: only the round trip is checked
    };
    // clang-format off
    const Case cases[] = {
        {u"Hi Mom -\u263a-!", "Hi Mom -+Jjo--+ACE-"},
        {u"1 + 1", "1 +- 1"},
        {u"\u65e5\u672c\u8a9e", "+ZeVnLIqe-"},
        {u"\U0001F600 smile", "+2D3eAA- smile"},
        {u"a\tb\r\nc'(),-./:?", "a\tb\r\nc'(),-./:?"},
        {u"~\\[]{}|^_`@#$%&*;<=>\"", nullptr},
        {u"\u00e9\u00e9\u00e9\u00e9.", nullptr},
        {u"+++", "+-+-+-"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::u16string text = c.text;
        SCOPED_TRACE(std::string(c.utf7 != nullptr ? c.utf7 : "(round trip)"));
        const std::string utf7 = FromWideString(kCodePageUtf7, text);
        if (c.utf7 != nullptr) {
            EXPECT_EQ(utf7, c.utf7);
        }
        EXPECT_EQ(ToWideString(kCodePageUtf7, utf7), text);
    }
}

// Every character that code page 932 reads comes back as the bytes it was read from,
// except where several codes share one character (the system writes one of them).
TEST(ConvertShiftJis, DoubleByteCharactersRoundTrip) {
    int sharedCodes = 0;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) {
            continue;
        }
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string wide = ToWideString(kCodePageShiftJis, bytes);
            if (wide == u"\u30fb" && bytes != "\x81\x45") {
                continue;  // unmapped
            }
            ASSERT_EQ(wide.size(), 1u) << std::hex << lead << ' ' << trail;
            const std::string back = FromWideString(kCodePageShiftJis, wide);
            if (back != bytes) {
                ++sharedCodes;
                EXPECT_EQ(ToWideString(kCodePageShiftJis, back), wide)
                    << std::hex << lead << ' ' << trail;
            }
        }
    }
    // NEC row 13 and the IBM extensions repeat a few hundred characters.
    EXPECT_GT(sharedCodes, 300);
    EXPECT_LT(sharedCodes, 500);
}

TEST(ConvertEucJp, ReadsAndWritesMicrosoftsVariantAndReplacesABadCharacterWhole) {
    const char probe[] = "\xA4\xA2";
    if (ConvertToWide(kCodePageEucJp, probe, 2, nullptr, 0).error ==
        ConvertError::UnsupportedCodePage) {
        GTEST_SKIP() << "this system has no converter for code page 51932";
    }
    struct Case {
        const char* euc;
        const char16_t* text;
    };
    // clang-format off
    const Case cases[] = {
        {"\xA4\xA2\\~", u"\u3042\\~"},     // ASCII stays ASCII: backslash and tilde
        {"\x8E\xB1", u"\uff71"},           // half-width katakana behind SS2
        {"\xAD\xA1", u"\u2460"},           // NEC row 13
        {"\xA1\xC1\xA1\xDD", u"\uff5e\uff0d"},  // the forms code page 932 reads too
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.euc);
        EXPECT_EQ(ToWideString(kCodePageEucJp, c.euc), c.text);
        EXPECT_EQ(FromWideString(kCodePageEucJp, c.text), c.euc);
    }
    EXPECT_EQ(ToWideString(kCodePageEucJp, "\xA4"), u"\ufffd");

    // A bad character is one U+FFFD: decoding must not restart at its second
    // byte, which would read the pair that follows out of step.
    // clang-format off
    const Case bad[] = {
        {"\xA9\xA1\xA4\xA2", u"\ufffd\u3042"},      // an unassigned row
        {"\x8E\xE0\xA4\xA2", u"\ufffd\u3042"},      // SS2 before no half-width katakana
        {"\x8F\xA2\xA1\xA4\xA2", u"\ufffd\u3042"},  // SS3 with two bytes
        {"\xA9" "A\xA4\xA2", u"\ufffdA\u3042"},  // a lead byte before ASCII: the ASCII stays
    };
    // clang-format on
    for (const auto& c : bad) {
        SCOPED_TRACE(c.euc);
        EXPECT_EQ(ToWideString(kCodePageEucJp, c.euc), c.text);
    }
}

TEST(ConvertAnsi, AsciiPassesUnchanged) {
    EXPECT_EQ(ToWideString(Platform::kCodePageAnsi, "Common [x] ~\\"), u"Common [x] ~\\");
    EXPECT_EQ(FromWideString(Platform::kCodePageAnsi, u"Common [x] ~\\"), "Common [x] ~\\");
}

#ifndef _WIN32
// The character set of the locale the environment names. ctest also runs
// these tests in Japanese locales it makes (LOCPATH), naming the character set
// they must find in QUILLORY_EXPECT_CODESET.
std::string LocaleCodeset() {
    std::string name;
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    const char* expected = std::getenv("QUILLORY_EXPECT_CODESET");
    if (expected != nullptr) {
        EXPECT_EQ(name, expected) << "the locale was not made or not found";
    }
    return name;
}

TEST(ConvertAnsi, AShiftJisLocaleIsCodePage932) {
    const std::string codeset = LocaleCodeset();
    if (codeset != "SHIFT_JIS" && codeset != "WINDOWS-31J") {
        GTEST_SKIP() << "runs in a Shift_JIS locale (this one is " << codeset << ")";
    }
    struct Case {
        const char* bytes;
        const char16_t* text;
    };
    // clang-format off
    const Case cases[] = {
        {"a\\b~c", u"a\\b~c"},              // backslash and tilde, not yen sign and overline
        {"\x87\x40\x87\x54", u"\u2460\u2160"},  // NEC row 13: circled one, Roman numeral one
        {"\xFA\x40", u"\u2170"},              // an IBM extension
        {"\x81\x60", u"\uff5e"},              // the full-width tilde of code page 932
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ToWideString(Platform::kCodePageAnsi, c.bytes), c.text);
        EXPECT_EQ(FromWideString(Platform::kCodePageAnsi, c.text), c.bytes);
    }
}

TEST(ConvertAnsi, AnEucJpLocaleReplacesABadCharacterWhole) {
    const std::string codeset = LocaleCodeset();
    if (codeset != "EUC-JP") {
        GTEST_SKIP() << "runs in an EUC-JP locale (this one is " << codeset << ")";
    }
    // glibc's EUC-JP lacks the NEC row 13 of Microsoft's variant: AD A1 is one bad character.
    EXPECT_EQ(ToWideString(Platform::kCodePageAnsi, "\xAD\xA1\xA4\xA2"), u"\ufffd\u3042");
    EXPECT_EQ(ToWideString(Platform::kCodePageAnsi, "\xA4\xA2\\~"), u"\u3042\\~");
}
#endif

// Characters of every UTF-8 length, many times over.
TEST(ConvertUtf8, LongMixedTextRoundTrips) {
    std::u16string text;
    for (int i = 0; i < 20000; ++i) {
        text += u"a\u00e9\u3042\U0001F600";
        text += static_cast<char16_t>(0x20 + i % 0x5F);
    }
    const std::string utf8 = FromWideString(kCodePageUtf8, text);
    EXPECT_EQ(utf8.size(), 20000u * (1 + 2 + 3 + 4 + 1));
    EXPECT_EQ(ToWideString(kCodePageUtf8, utf8), text);
}

}  // namespace

namespace {

// What converting through 16-bit text gives, for ConvertBytes to match.
std::string ThroughWide(unsigned from, const std::string& bytes, unsigned to) {
    const int n = static_cast<int>(bytes.size());
    std::u16string units(bytes.size() + 1, u'\0');
    const ConvertResult wide = ConvertToWide(from, bytes.data(), n, units.data(), n + 1);
    std::string out(3 * units.size() + 8, '\0');
    const ConvertResult back = ConvertFromWide(to, units.data(), wide.count, out.data(),
                                               static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(back.count));
    return out;
}

TEST(ConvertBytes, GivesWhatTheTwoCallsGive) {
    std::string bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        const unsigned r = state >> 24;
        // Mostly ASCII and lead bytes, so that pairs, cut pairs and NUL after a lead occur.
        bytes += static_cast<char>(r < 96 ? 0x20 + r % 0x60 : r < 112 ? 0 : r);
    }
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{9},
                               std::size_t{100}, bytes.size()}) {
        for (std::size_t start = 0; start < 6; ++start) {
            const std::string piece = bytes.substr(start, length);
            const int n = static_cast<int>(piece.size());
            std::string out(3 * piece.size() + 1, '\0');
            const ConvertResult r = Platform::ConvertBytes(
                kCodePageShiftJis, piece.data(), n, kCodePageUtf8, out.data(),
                static_cast<int>(out.size()));
            ASSERT_EQ(r.error, ConvertError::None);
            out.resize(static_cast<std::size_t>(r.count));
            EXPECT_EQ(out, ThroughWide(kCodePageShiftJis, piece, kCodePageUtf8))
                << "length " << length << " from " << start;
            const ConvertResult size = Platform::ConvertBytes(kCodePageShiftJis, piece.data(), n,
                                                              kCodePageUtf8, nullptr, 0);
            EXPECT_EQ(size.count, r.count);
        }
    }
    const std::string utf8 = "\xE3\x81\x82" "a";
    std::string sjis(8, '\0');
    const ConvertResult back = Platform::ConvertBytes(kCodePageUtf8, utf8.data(), 4,
                                                      kCodePageShiftJis, sjis.data(), 8);
    EXPECT_EQ(sjis.substr(0, static_cast<std::size_t>(back.count)), "\x82\xA0" "a");
    EXPECT_EQ(Platform::ConvertBytes(kCodePageUtf8, utf8.data(), 0, kCodePageShiftJis,
                                     sjis.data(), 8)
                  .error,
              ConvertError::InvalidParameter);
}

}  // namespace
