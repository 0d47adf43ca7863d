// "mw" against an independent implementation of the line-break rules: ICU's
// line iterator for Japanese with the strict rules, and ICU's own character
// properties for the columns.

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transform/mail_options.h"
#include "unit/transform/mail_test_support.h"
#include "unit/transform/word_wrap_check.h"

namespace {

std::vector<UChar32> CodesOf(const std::string& text) {
    std::vector<UChar32> codes;
    const auto* units = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t pos = 0; pos < length;) {
        UChar32 code;
        U8_NEXT(units, pos, length, code);
        codes.push_back(code);
    }
    return codes;
}

bool IsZeroWidth(UChar32 code) {
    const std::int8_t type = u_charType(code);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR;
}

bool HoldsWide(const std::string& text) {
    for (UChar32 code : CodesOf(text)) {
        const auto width = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
        if ((width == U_EA_WIDE || width == U_EA_FULLWIDTH) && !IsZeroWidth(code))
            return true;
    }
    return false;
}

int Columns(UChar32 code, bool wideText) {
    if (IsZeroWidth(code))
        return 0;
    const auto width = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH)
        return 2;
    if (width == U_EA_AMBIGUOUS && (U_GET_GC_MASK(code) & U_GC_L_MASK) == 0)
        return wideText ? 2 : 1;
    return 1;
}

// Columns of a run of text: what follows a joiner, and a modifier after its
// emoji base, count as the character in front of them.
int Columns(const std::vector<UChar32>& codes, std::size_t first, std::size_t last,
            bool wideText) {
    int columns = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (i > 0 && codes[i - 1] == 0x200D)
            continue;
        if (i > 0 && u_hasBinaryProperty(codes[i], UCHAR_EMOJI_MODIFIER) &&
            u_hasBinaryProperty(codes[i - 1], UCHAR_EMOJI_MODIFIER_BASE))
            continue;
        columns += Columns(codes[i], wideText);
    }
    return columns;
}

bool IsAttaching(UChar32 code) {
    const auto kind = u_getIntPropertyValue(code, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ;
}

bool IsNarrow(UChar32 code, bool wideText) {
    return Columns(code, wideText) == 1 && !(code >= 0xFF61 && code <= 0xFF9F);
}

// The paragraph one line of text is, in code points, with where ICU and the
// blank rules let a line start.
struct Analysis {
    std::vector<UChar32> codes;
    std::vector<std::size_t> offsets;  // byte offset of each code point, and the end
    std::set<std::size_t> allowed;     // code-point indexes a line may start at
    bool wideText = false;
};

Analysis Analyse(const std::string& text) {
    Analysis a;
    a.codes = CodesOf(text);
    a.wideText = HoldsWide(text);
    std::size_t offset = 0;
    for (UChar32 code : a.codes) {
        a.offsets.push_back(offset);
        offset += static_cast<std::size_t>(U8_LENGTH(code));
    }
    a.offsets.push_back(offset);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> lines(
        icu::BreakIterator::createLineInstance(icu::Locale("ja@lb=strict"), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()),
                                  &status);
    lines->setText(utext, status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::set<std::int32_t> icu;
    for (std::int32_t p = lines->first(); p != icu::BreakIterator::DONE; p = lines->next())
        icu.insert(p);
    utext_close(utext);

    for (std::size_t i = 1; i < a.codes.size(); ++i) {
        if (a.codes[i] == ' ' || a.codes[i] == '\t' ||
            icu.count(static_cast<std::int32_t>(a.offsets[i])) == 0)
            continue;
        std::size_t before = i;
        while (before > 0 && (a.codes[before - 1] == ' ' || a.codes[before - 1] == '\t'))
            --before;
        if (before == 0)
            continue;
        const bool blanks = before < i;
        // The character in front: the base of its cluster, and through joiners the first one.
        std::size_t base = before - 1;
        while (base > 0 && (IsAttaching(a.codes[base]) || a.codes[base - 1] == 0x200D))
            --base;
        const bool narrowBefore = IsNarrow(a.codes[base], a.wideText);
        const bool narrowAfter = IsNarrow(a.codes[i], a.wideText);
        if (blanks ? (narrowBefore || narrowAfter) : (!narrowBefore && !narrowAfter))
            a.allowed.insert(i);
    }
    return a;
}

std::size_t IndexOfOffset(const Analysis& a, std::size_t offset) {
    for (std::size_t i = 0; i < a.offsets.size(); ++i) {
        if (a.offsets[i] == offset)
            return i;
    }
    ADD_FAILURE() << "no character starts at byte " << offset;
    return a.codes.size();
}

// Where a piece that starts at `start` ends: before the blanks of the next
// allowed break, or at the end.
std::size_t PieceEnd(const Analysis& a, std::size_t start) {
    auto next = a.allowed.upper_bound(start);
    std::size_t end = next == a.allowed.end() ? a.codes.size() : *next;
    while (end > start && (a.codes[end - 1] == ' ' || a.codes[end - 1] == '\t'))
        --end;
    return end;
}

TEST(WordWrapAgainstIcu, BreaksOnlyWhereAllowedAndFillsEveryLine) {
    WordWrapCheck::RandomText random(14);
    int lineBreaks = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::int32_t width = 10 + random.Below(91);
        const std::int32_t level = random.Below(3);
        // Single spaces, so that the joined text and the lines hold the same blanks.
        const std::string paragraph = WordWrapCheck::CollapseBlanks(random.Paragraph());
        SCOPED_TRACE("width " + std::to_string(width) + ", level " + std::to_string(level) +
                     ": " + paragraph);
        const Quillory::MailSettings settings =
            MailTest::Settings(">", 1, width, {">"}, "\n");
        const std::string input = WordWrapCheck::Quote(random.SplitLines(paragraph), level);
        const std::string output = MailTest::Bytes(Quillory::ApplyMailOption(
            MailTest::Utf8(input), MailTest::Utf8("mw"), settings));

        const std::string joined = WordWrapCheck::JoinOutput(output, level);
        ASSERT_EQ(joined, WordWrapCheck::JoinOutput(input, level));
        const Analysis a = Analyse(joined);
        const int room = width - (level > 0 ? level + 1 : 0);

        std::vector<std::string> lines = WordWrapCheck::ContentLines(output, level);
        std::vector<std::size_t> starts;
        std::vector<std::size_t> ends;
        std::size_t offset = 0;
        for (const std::string& line : lines) {
            if (offset > 0 && offset < joined.size() && joined[offset] == ' ')
                ++offset;
            ASSERT_EQ(joined.compare(offset, line.size(), line), 0) << line;
            starts.push_back(IndexOfOffset(a, offset));
            offset += line.size();
            ends.push_back(IndexOfOffset(a, offset));
        }
        for (std::size_t k = 0; k < lines.size(); ++k) {
            SCOPED_TRACE("line " + lines[k]);
            if (k > 0) {
                EXPECT_EQ(a.allowed.count(starts[k]), 1u) << "a break ICU or the blanks forbid";
                ++lineBreaks;
            }
            const int columns = Columns(a.codes, starts[k], ends[k], a.wideText);
            const auto inside = a.allowed.upper_bound(starts[k]);
            const bool onePiece = inside == a.allowed.end() || *inside >= ends[k];
            EXPECT_TRUE(columns <= room || onePiece) << columns << " columns";
            if (k + 1 < lines.size()) {
                const std::size_t next = starts[k + 1];
                const int gap = next > ends[k] ? 1 : 0;
                const int piece = Columns(a.codes, next, PieceEnd(a, next), a.wideText);
                EXPECT_GT(columns + gap + piece, room) << "the next piece fitted";
            }
        }
    }
    EXPECT_GT(lineBreaks, 6000);
}

}  // namespace
