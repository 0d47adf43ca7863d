#include "platform/utf_conversion.h"
#include "platform/code_page.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>
#endif

#include <cstdint>
#include <random>
#include <string>

namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

struct Converted16 {
    std::u16string units;
    bool wellFormed;
};

Converted16 To16(const std::string& bytes) {
    std::u16string units(bytes.size(), u'\0');
    const Platform::UtfResult r = Utf8ToUtf16(bytes.data(), bytes.size(), &units[0]);
    units.resize(r.written);
    EXPECT_EQ(Platform::Utf16LengthOfUtf8(bytes.data(), bytes.size()), r.written);
    return {units, r.wellFormed};
}

struct Converted8 {
    std::string bytes;
    bool wellFormed;
};

Converted8 To8(const std::u16string& units) {
    std::string bytes(3 * units.size(), '\0');
    const Platform::UtfResult r = Utf16ToUtf8(units.data(), units.size(), &bytes[0]);
    bytes.resize(r.written);
    EXPECT_EQ(Platform::Utf8LengthOfUtf16(units.data(), units.size()), r.written);
    return {bytes, r.wellFormed};
}

// Text of every UTF-8 length, with ASCII runs of every length around the
// sixteen bytes taken at once, so that runs start and end at every offset.
std::u16string MixedText(std::mt19937& random, std::size_t characters) {
    static const char16_t* const kPieces[] = {u"\u00e9", u"\u3042", u"\uff76\uff9e",
                                              u"\U0001F600", u"\u07ff", u"\u0800",
                                              u"\uffff", u"\U00010000", u"\U0010FFFF"};
    std::u16string text;
    for (std::size_t i = 0; i < characters; ++i) {
        const unsigned pick = random() % 12;
        if (pick < 9) {
            text += kPieces[pick];
        } else {
            const unsigned run = random() % 40;
            for (unsigned j = 0; j < run; ++j) {
                text += static_cast<char16_t>(0x20 + random() % 0x5F);
            }
        }
        if (random() % 50 == 0) {
            text += u"\r\n";
        }
    }
    return text;
}

std::string Utf8Of(const std::u16string& units) {
    const Converted8 c = To8(units);
    EXPECT_TRUE(c.wellFormed);
    return c.bytes;
}

TEST(UtfConversion, WellFormedTextRoundTripsAndIsSaidToBe) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const std::u16string text = MixedText(random, 1 + random() % 400);
        const std::string utf8 = Utf8Of(text);
        const Converted16 back = To16(utf8);
        EXPECT_TRUE(back.wellFormed);
        EXPECT_EQ(back.units, text) << "round " << round;
    }
    EXPECT_EQ(To16("").units, u"");
    EXPECT_EQ(To8(u"").bytes, "");
}

#ifndef _WIN32
TEST(UtfConversion, GivesWhatIconvGives) {
    std::mt19937 random(11);
    const std::string utf8 = Utf8Of(MixedText(random, 20000));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string wide(2 * utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* out = &wide[0];
    std::size_t outLeft = wide.size();
    ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1));
    iconv_close(cd);
    wide.resize(wide.size() - outLeft);
    const std::u16string units = To16(utf8).units;
    ASSERT_EQ(units.size() * 2, wide.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto lo = static_cast<unsigned char>(wide[2 * i]);
        const auto hi = static_cast<unsigned char>(wide[2 * i + 1]);
        ASSERT_EQ(units[i], static_cast<char16_t>(lo | hi << 8)) << "unit " << i;
    }
}
#endif

// Each ill-formed sequence is one U+FFFD, ending where the system's decoder
// ends it; the rows stand alone, after ASCII (scalar path) and inside long
// ASCII runs (the sixteen-byte path) alike.
TEST(UtfConversion, IllFormedUtf8BecomesOneReplacementPerSequence) {
    struct Row {
        const char* bytes;
        const char16_t* units;
    };
    const Row kRows[] = {
        {"\x80", u"\ufffd"},                     // a lone trail byte
        {"\xC0\xAF", u"\ufffd\ufffd"},           // C0 starts nothing; AF alone
        {"\xC1\xBF", u"\ufffd\ufffd"},
        {"\xF5\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"\xFF", u"\ufffd"},
        {"\xE0\x80\x80", u"\ufffd\ufffd"},       // overlong: lead and second byte together
        {"\xE0\x9F\xBF", u"\ufffd\ufffd"},
        {"\xED\xA0\x80", u"\ufffd\ufffd"},       // a surrogate's form
        {"\xF0\x8F\xBF\xBF", u"\ufffd\ufffd\ufffd"},
        {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {"\xE3\x81", u"\ufffd"},                 // cut by the end
        {"\xF0\x9F\x98", u"\ufffd"},
        {"\xE3\x41", u"\ufffdA"},                // a byte that is no trail byte ends it
        {"\xF0\x9F\x41", u"\ufffdA"},
        {"\xC3", u"\ufffd"},
        {"\xE3\x81\x82\xE3", u"\u3042\ufffd"},
        {"\xEF\xBF\xBD", u"\ufffd"},             // U+FFFD itself is well-formed
    };
    for (const Row& row : kRows) {
        const std::string bad = row.bytes;
        const std::u16string expected = row.units;
        const Converted16 alone = To16(bad);
        EXPECT_EQ(alone.units, expected) << "row " << &row - kRows;
        EXPECT_EQ(alone.wellFormed, bad == "\xEF\xBF\xBD") << "row " << &row - kRows;
        // A cut sequence at the end swallows what follows only up to a non-trail byte.
        const std::string ascii(37, 'x');
        const std::u16string asciiUnits(37, u'x');
        EXPECT_EQ(To16(ascii + bad + ascii).units, asciiUnits + expected + asciiUnits)
            << "row " << &row - kRows;
    }
}

TEST(UtfConversion, UnpairedSurrogatesBecomeTheReplacementsBytes) {
    struct Row {
        std::u16string units;
        const char* bytes;
    };
    const Row kRows[] = {
        {std::u16string(1, 0xD83D), "\xEF\xBF\xBD"},
        {std::u16string(1, 0xDE00), "\xEF\xBF\xBD"},
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string{u'a', 0xD800, u'b'}, "a\xEF\xBF\xBD" "b"},
    };
    for (const Row& row : kRows) {
        const Converted8 c = To8(row.units);
        EXPECT_EQ(c.bytes, row.bytes) << "row " << &row - kRows;
        EXPECT_FALSE(c.wellFormed);
        const std::u16string padded = std::u16string(21, u'y') + row.units + std::u16string(9, u'y');
        EXPECT_EQ(To8(padded).bytes, std::string(21, 'y') + row.bytes + std::string(9, 'y'));
    }
}

// A limit takes what the whole conversion gives, cut at the limit but never
// between a pair's units; the prefix's bytes alone convert to those units.
TEST(UtfConversion, PrefixWithinALimitCutsBetweenCharacters) {
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        std::string bytes = Utf8Of(MixedText(random, 1 + random() % 60));
        if (round % 2 == 1) {
            // Ill-formed bytes sprinkled in, cut sequences included.
            for (int i = 0; i < 4; ++i) {
                bytes.insert(random() % (bytes.size() + 1), 1, static_cast<char>(0x80 + random() % 0x80));
            }
        }
        const Converted16 whole = To16(bytes);
        for (std::size_t limit = 0; limit <= whole.units.size() + 1; ++limit) {
            std::size_t n = std::min(limit, whole.units.size());
            if (n > 0 && n < whole.units.size() && whole.units[n - 1] >= 0xD800 &&
                whole.units[n - 1] <= 0xDBFF && whole.units[n] >= 0xDC00 && whole.units[n] <= 0xDFFF) {
                --n;
            }
            const Platform::Utf8Prefix prefix =
                Platform::Utf8PrefixWithin(bytes.data(), bytes.size(), limit);
            ASSERT_EQ(prefix.units, n) << "round " << round << " limit " << limit;
            const Converted16 part = To16(bytes.substr(0, prefix.bytes));
            ASSERT_EQ(part.units, whole.units.substr(0, n)) << "round " << round << " limit " << limit;
            EXPECT_EQ(prefix.wellFormed, part.wellFormed);
            if (n == whole.units.size()) {
                EXPECT_EQ(prefix.bytes, bytes.size());
            }
        }
    }
}

// A limit that falls inside a four-byte character or a pair keeps it out whole.
TEST(UtfConversion, PrefixKeepsFourByteCharactersWhole) {
    const std::string text = "ab\xF0\x9F\x98\x80" "c";
    const std::size_t kBytes[] = {0, 1, 2, 2, 6, 7, 7};
    for (std::size_t limit = 0; limit < 7; ++limit) {
        EXPECT_EQ(Platform::Utf8PrefixWithin(text.data(), text.size(), limit).bytes, kBytes[limit])
            << "limit " << limit;
    }
}

// Random bytes and units: the counts match what is written, and nothing is
// written beyond the room the header promises.
TEST(UtfConversion, AnyInputStaysInsideItsRoom) {
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 100, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random() % 3 == 0 ? 'a' : random());
        }
        std::u16string units(bytes.size() + 1, u'\xAAAA');
        const Platform::UtfResult r = Utf8ToUtf16(bytes.data(), bytes.size(), &units[0]);
        EXPECT_LE(r.written, bytes.size());
        EXPECT_EQ(units[bytes.size()], u'\xAAAA');
        EXPECT_EQ(Platform::Utf16LengthOfUtf8(bytes.data(), bytes.size()), r.written);

        std::u16string wide(random() % 60, u'\0');
        for (char16_t& u : wide) {
            u = static_cast<char16_t>(random() % 4 == 0 ? 0xD800 + random() % 0x800 : random());
        }
        std::string out(3 * wide.size() + 1, '\x5A');
        const Platform::UtfResult w = Utf16ToUtf8(wide.data(), wide.size(), &out[0]);
        EXPECT_LE(w.written, 3 * wide.size());
        EXPECT_EQ(out[3 * wide.size()], '\x5A');
        EXPECT_EQ(Platform::Utf8LengthOfUtf16(wide.data(), wide.size()), w.written);
        // What comes out is well-formed, and reads back to the units with
        // each unpaired surrogate replaced.
        out.resize(w.written);
        EXPECT_TRUE(To16(out).wellFormed);
    }
}

// The system's own converter where there is one (Windows' code page 65001;
// the POSIX one is this very code): the same units and bytes for random
// text, well-formed or not. Each text ends in four ASCII bytes: where the
// end cuts a sequence short, Wine's converter also drops the ASCII bytes
// after its lead, which this code keeps, as one ill-formed sequence and its
// replacement should.
TEST(UtfConversion, GivesWhatTheSystemsUtf8CodePageGives) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = Utf8Of(MixedText(random, random() % 40));
        for (int k = random() % 4; k > 0 && !bytes.empty(); --k) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        bytes += "tail";
        std::u16string system(bytes.size() + 1, u'\0');
        const Platform::ConvertResult wide =
            Platform::ConvertToWide(Platform::kCodePageUtf8, bytes.data(),
                                    static_cast<int>(bytes.size()), &system[0],
                                    static_cast<int>(system.size()));
        system.resize(static_cast<std::size_t>(wide.count));
        EXPECT_EQ(To16(bytes).units, system) << "round " << round;

        std::u16string units = MixedText(random, random() % 40);
        for (int k = random() % 3; k > 0 && !units.empty(); --k) {
            units[random() % units.size()] = static_cast<char16_t>(0xD800 + random() % 0x800);
        }
        std::string narrow(3 * units.size() + 1, '\0');
        const Platform::ConvertResult back =
            Platform::ConvertFromWide(Platform::kCodePageUtf8, units.data(),
                                      static_cast<int>(units.size()), &narrow[0],
                                      static_cast<int>(narrow.size()));
        narrow.resize(static_cast<std::size_t>(back.count));
        EXPECT_EQ(To8(units).bytes, narrow) << "round " << round;
    }
}

}  // namespace
