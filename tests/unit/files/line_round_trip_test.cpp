#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "files/line_file.h"
#include "support/line_reading.h"
#include "support/memory_file.h"
#include "support/raw_text.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
#define QUILLORY_HAVE_ICONV 1
#endif

// Random lines written in each encoding and read back with block sizes that
// cut every character, surrogate pair and CR LF somewhere; the text read is
// also checked against iconv, a converter no one here wrote.
namespace {

using LineTest::ReadAll;
using LineTest::ReadOptions;
using RawLayer::LineFileState;
using RawLayer::RawEncoding;
using RawLayer::RawLineFile;
using RawLayer::RawString;

using TestText::Utf8Of;

struct Variant {
    const char* name;
    RawEncoding encoding;
    bool mark;
    const char* iconvName;
};

const Variant kVariants[] = {
    {"UTF-8", RawEncoding::Utf8, false, "UTF-8"},
    {"UTF-8 with a mark", RawEncoding::Utf8, true, "UTF-8"},
    {"Shift_JIS", RawEncoding::ShiftJis, false, "CP932"},
    {"UTF-16LE with a mark", RawEncoding::Utf16LE, true, "UTF-16LE"},
    {"UTF-16BE with a mark", RawEncoding::Utf16BE, true, "UTF-16BE"},
};

// Characters of every kind the files hold. Code page 932 holds the first
// group; the Unicode forms hold the second too.
char32_t RandomCharacter(std::mt19937& random, bool unicode, bool anyControl) {
    static const char32_t kKanji[] = {0x4E9C, 0x6F22, 0x5B57, 0x8868, 0x80FD, 0x30BD, 0x5341,
                                      0x9AD8, 0x7E8A, 0x2460, 0x2160, 0x3231, 0x2252, 0x2235,
                                      0xFFE2, 0x3000, 0xFF5E, 0x005C, 0x007E};
    static const char32_t kUnicodeOnly[] = {0x00E9, 0x1F600, 0x10000, 0x10FFFF, 0x0080, 0xFFFD};
    switch (random() % (unicode ? 8 : 7)) {
        case 0:
        case 1:
            return 0x20 + random() % 0x5F;  // ASCII
        case 2: {
            // Control characters; NUL and DEL make the guess think of 16-bit
            // or binary data, so they come only where the encoding is given.
            const char32_t c = anyControl ? random() % 0x20 : 1 + random() % 0x1F;
            if (c == '\r' || c == '\n') return anyControl ? 0x7F : 0x09;
            return c;
        }
        case 3:
            return 0x3041 + random() % (0x3094 - 0x3041);  // hiragana
        case 4:
            return 0x30A1 + random() % (0x30F7 - 0x30A1);  // katakana
        case 5:
            return 0xFF61 + random() % (0xFFA0 - 0xFF61);  // half-width kana
        case 6:
            return kKanji[random() % (sizeof kKanji / sizeof kKanji[0])];
        default:
            return kUnicodeOnly[random() % (sizeof kUnicodeOnly / sizeof kUnicodeOnly[0])];
    }
}

std::vector<std::string> RandomLines(std::mt19937& random, bool unicode, bool anyControl) {
    // The first line decides the guess between Shift_JIS and UTF-8 at once
    // (82 A0 can only be Shift_JIS); without it a short Shift_JIS file of
    // half-width kana may well be valid UTF-8 too.
    std::vector<std::string> lines = {Utf8Of(0x3042)};
    const int count = 1 + random() % 40;
    for (int i = 0; i < count; ++i) {
        const int kind = random() % 10;
        const int length = kind == 0 ? 0 : kind == 1 ? 100 + random() % 3000 : random() % 30;
        std::string line;
        for (int k = 0; k < length; ++k) line += Utf8Of(RandomCharacter(random, unicode, anyControl));
        lines.push_back(line);
    }
    return lines;
}

std::string Encoded(const std::string& utf8, RawEncoding encoding) {
    return TestText::BytesOf(TestText::Utf8(utf8).AsEncoding(encoding));
}

std::string Mark(RawEncoding encoding) {
    switch (encoding) {
        case RawEncoding::Utf8:
            return "\xEF\xBB\xBF";
        case RawEncoding::Utf16LE:
            return "\xFF\xFE";
        case RawEncoding::Utf16BE:
            return "\xFE\xFF";
        default:
            return "";
    }
}

// The file with mixed line ends: CR, LF and CR LF, and a last line without one.
std::string FileOf(const std::vector<std::string>& lines, const Variant& v, std::mt19937& random,
                   std::vector<std::string>* terminators) {
    static const char* const kEnds[] = {"\r", "\n", "\r\n"};
    std::string bytes = v.mark ? Mark(v.encoding) : "";
    std::string previous;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string end = kEnds[random() % 3];
        // CR and then an empty line ended by LF would read as one CR LF.
        if (previous == "\r" && lines[i].empty() && end == "\n") end = "\r";
        if (i + 1 == lines.size() && !lines[i].empty() && random() % 2 == 0) end = "";
        bytes += Encoded(lines[i] + end, v.encoding);
        terminators->push_back(end);
        previous = end;
    }
    return bytes;
}

std::string WrittenFile(const std::vector<std::string>& lines, const Variant& v) {
    TestFile::MemorySink sink;
    RawLineFile file(RawString::FromCString("memory"));
    file.SetLineEncoding(v.encoding);
    file.SetOptions(v.mark ? RawLayer::kOptionWriteBom : 0);
    EXPECT_TRUE(file.OpenWrite(sink));
    for (const std::string& line : lines) EXPECT_TRUE(file.WriteLine(TestText::Utf8(line)));
    EXPECT_TRUE(file.Close());
    return sink.Bytes();
}

#ifdef QUILLORY_HAVE_ICONV
// The whole file decoded by iconv, or "<iconv failed>".
std::string IconvToUtf8(const std::string& bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv failed>";
    std::string out(bytes.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return "<iconv failed>";
    out.resize(out.size() - outLeft);
    return out;
}
#endif

const int kBlockSizes[] = {8, 9, 10, 11, 12, 13, 16, 17, 64, 8192};

TEST(LineRoundTrip, RandomLinesComeBackInEveryEncoding) {
    std::mt19937 random(20261224);
    for (int round = 0; round < 12; ++round) {
        for (const Variant& v : kVariants) {
            const bool unicode = v.encoding != RawEncoding::ShiftJis;
            const std::vector<std::string> lines = RandomLines(random, unicode, false);
            const std::string written = WrittenFile(lines, v);
            std::vector<std::string> terminators;
            const std::string mixed = FileOf(lines, v, random, &terminators);
            for (int blockSize : kBlockSizes) {
                ReadOptions o;
                o.blockSize = blockSize;
                const auto back = ReadAll(written, o);
                EXPECT_EQ(back.state, LineFileState::EndOfFile) << v.name << " block " << blockSize;
                EXPECT_TRUE(back.lines == lines) << v.name << " block " << blockSize;
                EXPECT_EQ(back.encoding, v.encoding) << v.name << " block " << blockSize;
                EXPECT_EQ(back.bomKind, v.mark ? v.encoding : RawEncoding::Ansi) << v.name;

                const auto mixedBack = ReadAll(mixed, o);
                EXPECT_TRUE(mixedBack.lines == lines) << v.name << " mixed, block " << blockSize;
                EXPECT_TRUE(mixedBack.terminators == terminators)
                    << v.name << " mixed, block " << blockSize;
            }
        }
    }
}

TEST(LineRoundTrip, PresetEncodingCarriesNulAndDel) {
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        for (const Variant& v : kVariants) {
            const std::vector<std::string> lines =
                RandomLines(random, v.encoding != RawEncoding::ShiftJis, true);
            std::vector<std::string> terminators;
            const std::string mixed = FileOf(lines, v, random, &terminators);
            for (int blockSize : kBlockSizes) {
                ReadOptions o;
                o.blockSize = blockSize;
                o.preset = v.encoding;
                // A preset turns detection off: take the mark as the file's own text.
                o.options = RawLayer::kOptionExplicitDetection | RawLayer::kOptionDetectBom |
                            RawLayer::kOptionSkipBom;
                o.lineEncoding = RawEncoding::Wide;
                const auto back = ReadAll(mixed, o);
                std::vector<std::string> wide;
                for (const std::string& line : lines) wide.push_back(Encoded(line, RawEncoding::Utf16LE));
                EXPECT_TRUE(back.lines == wide) << v.name << " block " << blockSize;
                EXPECT_EQ(back.lines.size(), lines.size()) << v.name << " block " << blockSize;
            }
        }
    }
}

TEST(LineRoundTrip, DecodingAgreesWithIconv) {
#ifndef QUILLORY_HAVE_ICONV
    GTEST_SKIP() << "iconv is not available to the Windows build";
#else
    std::mt19937 random(42);
    for (int round = 0; round < 10; ++round) {
        for (const Variant& v : kVariants) {
            const std::vector<std::string> lines =
                RandomLines(random, v.encoding != RawEncoding::ShiftJis, false);
            std::vector<std::string> terminators;
            const std::string file = FileOf(lines, v, random, &terminators);
            const std::string expected = IconvToUtf8(file.substr(Mark(v.encoding).size() * v.mark), v.iconvName);
            for (int blockSize : {8, 11, 8192}) {
                ReadOptions o;
                o.blockSize = blockSize;
                const auto back = ReadAll(file, o);
                EXPECT_TRUE(back.Joined() == expected) << v.name << " block " << blockSize;
            }
        }
    }
#endif
}

}  // namespace
