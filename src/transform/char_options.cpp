#include "transform/char_options.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

// --- classification ---

// Per lead byte: class in the low nibble, length in bits 4..6, and bit 7 for
// the two lead bytes (E3, EF) whose class depends on the next two bytes.
constexpr std::uint8_t kNeedsTail = 0x80;

constexpr std::uint8_t LeadEntry(CharClass charClass, int length) {
    return static_cast<std::uint8_t>(static_cast<int>(charClass) | (length << 4));
}

constexpr std::array<std::uint8_t, 256> MakeLeadTable() {
    std::array<std::uint8_t, 256> table{};
    for (int u = 0; u < 256; ++u) {
        std::uint8_t entry = LeadEntry(CharClass::Invalid, 1);
        if (u == 0x09 || u == 0x0A || u == 0x0D || u == 0x20) {
            entry = LeadEntry(CharClass::WhiteSpace, 1);
        } else if (u <= 0x1F || u == 0x7F) {
            entry = LeadEntry(CharClass::Control, 1);
        } else if (u <= 0x5F) {
            entry = LeadEntry(CharClass::AsciiA, 1);
        } else if (u <= 0x7E) {
            entry = LeadEntry(CharClass::AsciiB, 1);
        } else if (u >= 0xC2 && u <= 0xDF) {
            entry = LeadEntry(CharClass::OtherChar, 2);
        } else if (u >= 0xE0 && u <= 0xEF) {
            entry = LeadEntry(CharClass::OtherChar, 3);
            if (u == 0xE3 || u == 0xEF)
                entry = static_cast<std::uint8_t>(entry | kNeedsTail);
        } else if (u >= 0xF0 && u <= 0xF7) {
            entry = LeadEntry(CharClass::OtherChar, 4);
        } else if (u >= 0xF8 && u <= 0xFB) {
            entry = LeadEntry(CharClass::OtherChar, 5);
        } else if (u == 0xFC || u == 0xFD) {
            entry = LeadEntry(CharClass::OtherChar, 6);
        }
        table[static_cast<std::size_t>(u)] = entry;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kLeadTable = MakeLeadTable();

constexpr bool InRange(std::uint8_t unit, std::uint8_t low, std::uint8_t high) {
    return unit >= low && unit <= high;
}

// The continuation bytes are taken as they come: only their values pick the class.
constexpr CharClass ClassifyTail(std::uint8_t lead, std::uint8_t b1, std::uint8_t b2) {
    if (lead == 0xE3) {
        switch (b1) {
            case 0x80:
                return (b2 == 0x81 || b2 == 0x82 || b2 == 0x8C || b2 == 0x8D)
                           ? CharClass::Hiragana
                           : CharClass::OtherChar;
            case 0x81:
                return InRange(b2, 0x81, 0xBF) ? CharClass::Hiragana : CharClass::OtherChar;
            case 0x82:
                if (InRange(b2, 0x80, 0x96) || b2 == 0x9B || b2 == 0x9C)
                    return CharClass::Hiragana;
                return InRange(b2, 0xA1, 0xBF) ? CharClass::Katakana : CharClass::OtherChar;
            case 0x83:
                return InRange(b2, 0x80, 0xBA) ? CharClass::Katakana : CharClass::OtherChar;
            default:
                return CharClass::OtherChar;
        }
    }
    switch (b1) {
        case 0xBC:
            return InRange(b2, 0x81, 0xBF) ? CharClass::WideA : CharClass::OtherChar;
        case 0xBD:
            if (InRange(b2, 0x80, 0x9E))
                return CharClass::WideB;
            return InRange(b2, 0xA1, 0xBF) ? CharClass::HalfKana : CharClass::OtherChar;
        case 0xBE:
            return InRange(b2, 0x80, 0x9F) ? CharClass::HalfKana : CharClass::OtherChar;
        default:
            return CharClass::OtherChar;
    }
}

// `at` is inside the text, `end` is its end.
inline CharInfo ClassifyBytes(const std::uint8_t* at, const std::uint8_t* end) {
    const std::uint8_t entry = kLeadTable[*at];
    const std::int32_t length = (entry >> 4) & 0x7;
    if ((entry & kNeedsTail) == 0)
        return CharInfo{static_cast<CharClass>(entry & 0x0F), length};
    const std::ptrdiff_t left = end - at;
    const std::uint8_t b1 = left > 1 ? at[1] : 0;
    const std::uint8_t b2 = left > 2 ? at[2] : 0;
    return CharInfo{ClassifyTail(*at, b1, b2), length};
}

// --- kana lookup ---

// Katakana whose half-width form is another letter's.
constexpr char32_t kBorrowedHalfWidth[] = {U'ヮ', U'ヰ', U'ヱ', U'ヵ', U'ヶ'};

// Every form in the table starts with a character of U+3000..U+30FF or
// U+FF00..U+FFFF; that character picks one of 512 buckets. Returns -1 for
// anything else.
constexpr int BucketAt(const std::uint8_t* at, const std::uint8_t* end) {
    if (end - at < 3)
        return -1;
    const std::uint8_t b1 = at[1];
    int base = 0;
    if (at[0] == 0xE3 && InRange(b1, 0x80, 0x83)) {
        base = 0;
    } else if (at[0] == 0xEF && InRange(b1, 0xBC, 0xBF)) {
        base = 256;
    } else {
        return -1;
    }
    return base + ((b1 & 0x03) << 6) + (at[2] & 0x3F);
}

// A form of the stored table as bytes; a field may fill its record without a NUL.
struct FormBytes {
    std::uint8_t bytes[7];
    std::int32_t length;
};

template <std::size_t size>
constexpr FormBytes FieldBytes(const char (&field)[size]) {
    FormBytes form{};
    while (form.length < static_cast<std::int32_t>(size) && field[form.length] != 0) {
        form.bytes[form.length] = static_cast<std::uint8_t>(field[form.length]);
        ++form.length;
    }
    return form;
}

constexpr char32_t FirstCodePoint(const FormBytes& form) {
    const std::uint8_t* bytes = form.bytes;
    if (form.length < 3 || (bytes[0] & 0xF0) != 0xE0)
        return 0;
    return static_cast<char32_t>(((bytes[0] & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) |
                                 (bytes[2] & 0x3F));
}

// memcmp(a, b, count) == 0, where the compiler makes the tables.
constexpr bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

constexpr int kColumns = 3;
constexpr int kBuckets = 512;

// Per column and bucket, the rows whose form starts with that bucket's
// character, last table row first: trying them in order gives the same row as
// searching the whole table from its end. Made by the compiler; the rows as
// strings (KanaRows) are made only for a caller that asks for them: a run's
// conversion needs none.
class KanaIndex {
public:
    constexpr KanaIndex() {
        for (const KanaRecord* record = KanaTable;
             record->KatakanaForm[0] != 0 && rowCount_ < kMaxKanaRows; ++record) {
            forms_[rowCount_] = {FieldBytes(record->KatakanaForm), FieldBytes(record->HiraganaForm),
                                 FieldBytes(record->HalfWidthForm)};
            ++rowCount_;
        }
        // Each column's rows sorted by bucket in two passes over the table:
        // the count of each bucket, then the rows into their places.
        for (int column = 0; column < kColumns; ++column) {
            std::array<int, kMaxKanaRows> bucketOf{};
            for (std::size_t row = 0; row < rowCount_; ++row) {
                bucketOf[row] = -1;
                if (column == static_cast<int>(KanaColumn::HalfWidthForm) && IsBorrowed(row))
                    continue;
                const FormBytes& form = forms_[row][static_cast<std::size_t>(column)];
                bucketOf[row] = BucketAt(form.bytes, form.bytes + form.length);
            }
            std::array<std::uint16_t, kBuckets + 1>& starts = starts_[static_cast<std::size_t>(column)];
            for (std::size_t row = 0; row < rowCount_; ++row) {
                if (bucketOf[row] >= 0)
                    ++starts[static_cast<std::size_t>(bucketOf[row]) + 1];
            }
            for (std::size_t bucket = 0; bucket < kBuckets; ++bucket)
                starts[bucket + 1] = static_cast<std::uint16_t>(starts[bucket + 1] + starts[bucket]);
            std::array<std::uint16_t, kBuckets> next{};
            for (std::size_t bucket = 0; bucket < kBuckets; ++bucket)
                next[bucket] = starts[bucket];
            std::array<std::uint8_t, kMaxKanaRows>& order = order_[static_cast<std::size_t>(column)];
            for (std::size_t row = rowCount_; row-- > 0;) {
                const int bucket = bucketOf[row];
                if (bucket >= 0)
                    order[next[static_cast<std::size_t>(bucket)]++] = static_cast<std::uint8_t>(row);
            }
        }
    }

    // Row number of the match, or -1; `length` gets the matched form's length.
    constexpr int Find(const std::uint8_t* at, const std::uint8_t* end, KanaColumn column,
                       std::int32_t& length) const {
        const int bucket = BucketAt(at, end);
        if (bucket < 0)
            return -1;
        const std::size_t c = static_cast<std::size_t>(column);
        const std::size_t first = starts_[c][static_cast<std::size_t>(bucket)];
        const std::size_t last = starts_[c][static_cast<std::size_t>(bucket) + 1];
        const std::ptrdiff_t left = end - at;
        for (std::size_t i = first; i < last; ++i) {
            const int row = order_[c][i];
            const FormBytes& form = forms_[static_cast<std::size_t>(row)][c];
            if (form.length <= left &&
                SameBytes(at, form.bytes, static_cast<std::size_t>(form.length))) {
                length = form.length;
                return row;
            }
        }
        return -1;
    }

    constexpr const FormBytes& Form(int row, KanaColumn column) const {
        return forms_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    const KanaRow& Row(int row) const { return KanaRows()[static_cast<std::size_t>(row)]; }
    constexpr std::size_t RowCount() const { return rowCount_; }

private:
    constexpr bool IsBorrowed(std::size_t row) const {
        const char32_t katakana =
            FirstCodePoint(forms_[row][static_cast<std::size_t>(KanaColumn::KatakanaForm)]);
        for (char32_t borrowed : kBorrowedHalfWidth) {
            if (katakana == borrowed)
                return true;
        }
        return false;
    }

    std::array<std::array<FormBytes, kColumns>, kMaxKanaRows> forms_{};
    std::size_t rowCount_ = 0;
    std::array<std::array<std::uint16_t, kBuckets + 1>, kColumns> starts_{};
    std::array<std::array<std::uint8_t, kMaxKanaRows>, kColumns> order_{};
};

constexpr KanaIndex kKanaIndex;

// --- the walk ---

enum class Action : std::uint8_t {
    Copy,
    Drop,
    ToWide,              // ASCII to U+FF01..U+FF5E
    ToAscii,             // U+FF01..U+FF5E to ASCII
    HalfToKatakana,      // by HalfWidthForm
    HiraganaToHalf,      // by HiraganaForm
    KatakanaToHalf,      // by KatakanaForm
    KatakanaToHiragana,  // by KatakanaForm
    HiraganaToKatakana,  // by HiraganaForm
};

constexpr int kClassCount = 12;
using ActionTable = std::array<Action, kClassCount>;

struct CharOption {
    const char* name;
    ActionTable actions;
};

constexpr ActionTable AllCopy() {
    ActionTable table{};
    for (Action& action : table)
        action = Action::Copy;
    return table;
}

constexpr ActionTable With(ActionTable table, CharClass charClass, Action action) {
    table[static_cast<std::size_t>(charClass)] = action;
    return table;
}

constexpr ActionTable KeepOnlyAscii() {
    ActionTable table{};
    for (Action& action : table)
        action = Action::Drop;
    table[static_cast<std::size_t>(CharClass::WhiteSpace)] = Action::Copy;
    table[static_cast<std::size_t>(CharClass::Control)] = Action::Copy;
    table[static_cast<std::size_t>(CharClass::AsciiA)] = Action::Copy;
    table[static_cast<std::size_t>(CharClass::AsciiB)] = Action::Copy;
    return table;
}

// In the order the options are tested.
constexpr CharOption kCharOptions[] = {
    {"az", With(With(With(AllCopy(), CharClass::AsciiA, Action::ToWide), CharClass::AsciiB,
                     Action::ToWide),
                CharClass::HalfKana, Action::HalfToKatakana)},
    {"ak", With(AllCopy(), CharClass::HalfKana, Action::HalfToKatakana)},
    {"aa",
     With(With(AllCopy(), CharClass::WideA, Action::ToAscii), CharClass::WideB, Action::ToAscii)},
    {"ah", With(With(With(With(AllCopy(), CharClass::WideA, Action::ToAscii), CharClass::WideB,
                          Action::ToAscii),
                     CharClass::Hiragana, Action::HiraganaToHalf),
                CharClass::Katakana, Action::KatakanaToHalf)},
    {"ag", With(AllCopy(), CharClass::Katakana, Action::KatakanaToHiragana)},
    {"an", With(AllCopy(), CharClass::Hiragana, Action::HiraganaToKatakana)},
    {"ac", With(AllCopy(), CharClass::Control, Action::Drop)},
    {"as",
     With(With(AllCopy(), CharClass::WhiteSpace, Action::Drop), CharClass::Control, Action::Drop)},
    {"ax", KeepOnlyAscii()},
};

constexpr std::size_t kCharOptionCount = sizeof(kCharOptions) / sizeof(kCharOptions[0]);

// Bytes written per byte read, at most.
constexpr int GrowthOf(const ActionTable& actions) {
    int growth = 1;
    for (Action action : actions) {
        if (action == Action::ToWide)
            growth = 3;  // one ASCII byte becomes three
        if ((action == Action::HiraganaToHalf || action == Action::KatakanaToHalf) && growth < 2) {
            growth = 2;  // a voiced letter becomes letter plus mark
        }
    }
    return growth;
}

constexpr bool NeedsKana(const ActionTable& actions) {
    for (Action action : actions) {
        if (action >= Action::HalfToKatakana)
            return true;
    }
    return false;
}

// What one character becomes. Eight bytes, so that it is stored with one
// eight-byte copy into an output that keeps that much room past its end.
struct Replacement {
    std::uint8_t bytes[7];
    std::uint8_t length;
};
static_assert(sizeof(Replacement) == 8, "a replacement is stored with one 8-byte copy");

constexpr Replacement ReplacementOf(const std::uint8_t* bytes, std::size_t length) {
    Replacement replacement{};
    for (std::size_t i = 0; i < length; ++i)
        replacement.bytes[i] = bytes[i];
    replacement.length = static_cast<std::uint8_t>(length);
    return replacement;
}

// Three-byte characters by lead and second byte: row 0 holds every one whose
// class is OtherChar whatever its last byte is, rows 1..8 the ones where the
// last byte picks the class (lead E3 with 80..83, lead EF with BC..BF, then a
// continuation byte: any other last byte makes an OtherChar too).
constexpr int kThreeByteRows = 9;
constexpr int kThreeByteEntries = kThreeByteRows * 64;

constexpr std::array<std::uint8_t, 16 * 256> MakeRowTable() {
    std::array<std::uint8_t, 16 * 256> rows{};
    for (int second = 0x80; second <= 0x83; ++second)
        rows[static_cast<std::size_t>(0x3 * 256 + second)] = static_cast<std::uint8_t>(1 + second - 0x80);
    for (int second = 0xBC; second <= 0xBF; ++second)
        rows[static_cast<std::size_t>(0xF * 256 + second)] = static_cast<std::uint8_t>(5 + second - 0xBC);
    return rows;
}

// Indexed by the low nibble of an E0..EF lead and the byte after it.
constexpr std::array<std::uint8_t, 16 * 256> kThreeByteRow = MakeRowTable();

// The entry of the three-byte character at `at` (lead E0..EF, two more bytes
// there), and its row.
inline std::size_t ThreeByteIndex(const std::uint8_t* at, std::size_t* row) {
    const std::size_t continued = (at[2] & 0xC0) == 0x80 ? 1 : 0;
    *row = continued * kThreeByteRow[static_cast<std::size_t>((at[0] & 0x0F) << 8 | at[1])];
    return *row * 64 + (at[2] & 0x3F);
}

// A half-width letter and the mark after it that a two-character form holds.
struct TailPair {
    std::uint8_t second[3];
    Replacement replacement;
};

// Two-character forms that start with a half-width letter: its voiced and
// semi-voiced forms.
constexpr std::size_t kMaxPairs = 64;

// One option as tables over bytes, made by the compiler from its class
// actions and the kana index, so that the walk makes no lookup beyond an
// array read and a run builds nothing.
class CharPlan {
public:
    constexpr explicit CharPlan(const ActionTable& actions) : growth_(GrowthOf(actions)) {
        for (int unit = 0; unit < 0x80; ++unit) {
            const CharClass charClass = static_cast<CharClass>(kLeadTable[unit] & 0x0F);
            const Action action = actions[static_cast<std::size_t>(charClass)];
            const auto byte = static_cast<std::uint8_t>(unit);
            plainAscii_[unit] = action == Action::Copy;
            if (action == Action::ToWide) {
                const std::uint8_t wide[3] = {
                    0xEF, charClass == CharClass::AsciiA ? std::uint8_t{0xBC} : std::uint8_t{0xBD},
                    static_cast<std::uint8_t>(byte + (charClass == CharClass::AsciiA ? 0x60 : 0x20))};
                ascii_[unit] = ReplacementOf(wide, 3);
            } else if (action == Action::Copy) {
                ascii_[unit] = ReplacementOf(&byte, 1);
            }
        }
        allAsciiPlain_ = true;
        for (bool plain : plainAscii_)
            allAsciiPlain_ = allAsciiPlain_ && plain;
        copyOther_ = actions[static_cast<std::size_t>(CharClass::OtherChar)] == Action::Copy;
        copyInvalid_ = actions[static_cast<std::size_t>(CharClass::Invalid)] == Action::Copy;
        const KanaIndex* kana = NeedsKana(actions) ? &kKanaIndex : nullptr;
        // Row 0's bytes are the text's own, taken from it where they are kept.
        for (std::size_t index = 0; index < 64; ++index)
            threeByte_[index].length = copyOther_ ? 3 : 0;
        for (std::size_t index = 64; index < kThreeByteEntries; ++index) {
            pairStart_[index] = static_cast<std::uint16_t>(pairTotal_);
            BuildTail(index, actions, kana);
            pairCount_[index] = static_cast<std::uint8_t>(pairTotal_ - pairStart_[index]);
        }
    }

    std::int64_t Growth() const { return growth_; }

    // One character at `at`, read no further than `end`; the next one's start.
    template <class Sink>
    const std::uint8_t* Step(const std::uint8_t* at, const std::uint8_t* end, Sink& sink) const;

    // The whole text into `out`, which has room for Growth() bytes per byte
    // read plus kStoreSlack; the end of what was written.
    std::uint8_t* Write(const std::uint8_t* at, const std::uint8_t* end, std::uint8_t* out) const;

private:
    // The replacement of a character of rows 1..8 and the pairs that start with it.
    constexpr void BuildTail(std::size_t index, const ActionTable& actions, const KanaIndex* kana) {
        const std::size_t row = index / 64;
        const std::uint8_t bytes[3] = {
            row <= 4 ? std::uint8_t{0xE3} : std::uint8_t{0xEF},
            static_cast<std::uint8_t>(row <= 4 ? 0x80 + row - 1 : 0xBC + row - 5),
            static_cast<std::uint8_t>(0x80 + index % 64)};
        const CharClass charClass = ClassifyTail(bytes[0], bytes[1], bytes[2]);
        const Action action = actions[static_cast<std::size_t>(charClass)];
        Replacement& replacement = threeByte_[index];
        replacement = ReplacementOf(bytes, 3);
        KanaColumn by = KanaColumn::KatakanaForm;
        KanaColumn to = KanaColumn::KatakanaForm;
        switch (action) {
            case Action::Copy:
            case Action::ToWide:  // only ASCII classes take it
                return;
            case Action::Drop:
                replacement = Replacement{};
                return;
            case Action::ToAscii: {
                const auto ascii = static_cast<std::uint8_t>(
                    bytes[2] - (charClass == CharClass::WideA ? 0x60 : 0x20));
                replacement = ReplacementOf(&ascii, 1);
                return;
            }
            case Action::HalfToKatakana:
                by = KanaColumn::HalfWidthForm;
                to = KanaColumn::KatakanaForm;
                break;
            case Action::HiraganaToHalf:
                by = KanaColumn::HiraganaForm;
                to = KanaColumn::HalfWidthForm;
                break;
            case Action::KatakanaToHalf:
                by = KanaColumn::KatakanaForm;
                to = KanaColumn::HalfWidthForm;
                break;
            case Action::KatakanaToHiragana:
                by = KanaColumn::KatakanaForm;
                to = KanaColumn::HiraganaForm;
                break;
            case Action::HiraganaToKatakana:
                by = KanaColumn::HiraganaForm;
                to = KanaColumn::KatakanaForm;
                break;
        }
        std::int32_t matched = 0;
        const int found = kana->Find(bytes, bytes + 3, by, matched);
        // Every character of the converted classes has a row; should one not,
        // it is kept rather than lost.
        if (found < 0)
            return;
        const FormBytes& form = kana->Form(found, to);
        replacement = ReplacementOf(form.bytes, static_cast<std::size_t>(form.length));
        if (by != KanaColumn::HalfWidthForm)
            return;
        // The two-character forms that start with this character, each checked
        // with the character after it as the lookup would see it.
        const std::size_t first = pairTotal_;
        for (std::size_t candidate = 0; candidate < kana->RowCount(); ++candidate) {
            const FormBytes& longer = kana->Form(static_cast<int>(candidate), by);
            if (longer.length != 6 || !SameBytes(longer.bytes, bytes, 3))
                continue;
            const std::uint8_t* pair = longer.bytes;
            const int winner = kana->Find(pair, pair + 6, by, matched);
            if (winner < 0 || matched != 6)
                continue;
            bool known = false;
            for (std::size_t seen = first; seen < pairTotal_; ++seen)
                known = known || SameBytes(pairs_[seen].second, pair + 3, 3);
            if (known)
                continue;
            const FormBytes& out = kana->Form(winner, to);
            // More pairs than room stops the build here, not a run.
            if (pairTotal_ == kMaxPairs)
                throw std::length_error("more pairs than kMaxPairs");
            TailPair& added = pairs_[pairTotal_++];
            for (std::size_t i = 0; i < 3; ++i)
                added.second[i] = pair[3 + i];
            added.replacement = ReplacementOf(out.bytes, static_cast<std::size_t>(out.length));
        }
    }

    // The replacement when the character at `at` (the entry `index`, more
    // than six bytes before `end` or not) and the next one are a pair; null
    // when they are not.
    const Replacement* PairAt(const std::uint8_t* at, std::size_t index) const {
        const std::size_t first = pairStart_[index];
        for (std::size_t i = first; i < first + pairCount_[index]; ++i) {
            if (std::memcmp(at + 3, pairs_[i].second, 3) == 0)
                return &pairs_[i].replacement;
        }
        return nullptr;
    }

    std::int64_t growth_;
    std::array<bool, 0x80> plainAscii_{};
    bool allAsciiPlain_ = false;
    bool copyOther_ = false;
    bool copyInvalid_ = false;
    std::array<Replacement, 0x80> ascii_{};
    // Rows 1..8 hold a copy of the character where it stays.
    std::array<Replacement, kThreeByteEntries> threeByte_{};
    std::array<std::uint8_t, kThreeByteEntries> pairCount_{};
    std::array<std::uint16_t, kThreeByteEntries> pairStart_{};
    std::array<TailPair, kMaxPairs> pairs_{};
    std::size_t pairTotal_ = 0;
};

// Room past the end that a replacement's eight-byte store may touch.
constexpr std::int64_t kStoreSlack = sizeof(Replacement);

inline void Store8(std::uint8_t* out, const void* bytes) {
    std::memcpy(out, bytes, 8);
}

template <class Sink>
const std::uint8_t* CharPlan::Step(const std::uint8_t* at, const std::uint8_t* end,
                                   Sink& sink) const {
    const std::uint8_t lead = *at;
    if (lead < 0x80) {
        sink.Put(ascii_[lead]);
        return at + 1;
    }
    const std::ptrdiff_t left = end - at;
    if ((lead & 0xF0) == 0xE0 && left >= 3) {
        std::size_t row = 0;
        const std::size_t index = ThreeByteIndex(at, &row);
        if (row == 0) {
            sink.Put(at, threeByte_[index].length);
            return at + 3;
        }
        // A half-width letter and its voicing mark are one match.
        const Replacement* pair = left >= 6 ? PairAt(at, index) : nullptr;
        sink.Put(pair != nullptr ? *pair : threeByte_[index]);
        return at + (pair != nullptr ? 6 : 3);
    }
    const std::uint8_t entry = kLeadTable[lead];
    const std::ptrdiff_t length = (entry >> 4) & 0x7;
    // A character cut off by the end of the text is taken as far as it goes.
    const std::uint8_t* next = at + (length < left ? length : left);
    const bool copy =
        static_cast<CharClass>(entry & 0x0F) == CharClass::Invalid ? copyInvalid_ : copyOther_;
    if (copy)
        sink.Put(at, static_cast<std::size_t>(next - at));
    return next;
}

class ByteWriter {
public:
    explicit ByteWriter(std::uint8_t* out) : out_(out) {}
    void Put(const std::uint8_t* bytes, std::size_t count) {
        std::memcpy(out_, bytes, count);
        out_ += count;
    }
    void Put(const Replacement& replacement) {
        Store8(out_, replacement.bytes);
        out_ += replacement.length;
    }
    std::uint8_t* Position() const { return out_; }

private:
    std::uint8_t* out_;
};

class ByteCounter {
public:
    void Put(const std::uint8_t*, std::size_t count) { count_ += static_cast<std::int64_t>(count); }
    void Put(const Replacement& replacement) { count_ += replacement.length; }
    std::int64_t Count() const { return count_; }

private:
    std::int64_t count_ = 0;
};

std::uint8_t* CharPlan::Write(const std::uint8_t* at, const std::uint8_t* end,
                              std::uint8_t* out) const {
    // While eight bytes are left every read and store may take eight at once;
    // Step does the last few.
    while (end - at >= 8) {
        const std::uint8_t lead = *at;
        if (lead < 0x80) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            if (allAsciiPlain_) {
                // The ASCII bytes in front of the next other one, eight at most.
                std::uint64_t word;
                std::memcpy(&word, at, 8);
                Store8(out, &word);
                const std::uint64_t high = word & 0x8080808080808080ull;
                const int count = high == 0 ? 8 : __builtin_ctzll(high) >> 3;
                at += count;
                out += count;
                continue;
            }
#endif
            const Replacement& replacement = ascii_[lead];
            Store8(out, replacement.bytes);
            out += replacement.length;
            ++at;
            continue;
        }
        if ((lead & 0xF0) == 0xE0) {
            std::size_t row = 0;
            const std::size_t index = ThreeByteIndex(at, &row);
            const Replacement* replacement = &threeByte_[index];
            const Replacement* pair = pairCount_[index] != 0 ? PairAt(at, index) : nullptr;
            if (pair != nullptr) {
                Store8(out, pair->bytes);
                out += pair->length;
                at += 6;
                continue;
            }
            Store8(out, row == 0 ? at : replacement->bytes);
            out += replacement->length;
            at += 3;
            continue;
        }
        const std::uint8_t entry = kLeadTable[lead];
        const std::ptrdiff_t length = (entry >> 4) & 0x7;
        const bool copy =
            static_cast<CharClass>(entry & 0x0F) == CharClass::Invalid ? copyInvalid_ : copyOther_;
        if (copy) {
            Store8(out, at);
            out += length;
        }
        at += length;
    }
    ByteWriter writer(out);
    while (at < end)
        at = Step(at, end, writer);
    return writer.Position();
}

template <std::size_t Option>
constexpr CharPlan kPlanOf(kCharOptions[Option].actions);

template <std::size_t... Options>
constexpr std::array<const CharPlan*, sizeof...(Options)> MakePlans(
    std::index_sequence<Options...>) {
    return {&kPlanOf<Options>...};
}
constexpr std::array<const CharPlan*, kCharOptionCount> kPlans =
    MakePlans(std::make_index_sequence<kCharOptionCount>());

RawString ConvertUtf8(const RawString& text, const CharPlan& plan) {
    const std::int32_t length = text.Length();
    if (length == 0)
        return RawString(RawEncoding::Utf8);
    const std::uint8_t* begin = text.Bytes();
    const std::uint8_t* end = begin + length;

    std::int64_t capacity = static_cast<std::int64_t>(length) * plan.Growth();
    if (capacity + kStoreSlack > std::numeric_limits<std::int32_t>::max()) {
        ByteCounter counter;
        for (const std::uint8_t* at = begin; at < end;)
            at = plan.Step(at, end, counter);
        capacity = counter.Count();
        if (capacity + kStoreSlack > std::numeric_limits<std::int32_t>::max())
            throw std::bad_alloc();
    }

    RawString result(RawEncoding::Utf8, static_cast<std::int32_t>(capacity + kStoreSlack));
    result.MakeWritable();
    std::uint8_t* out = result.MutableBytes();
    result.SetLength(static_cast<std::int32_t>(plan.Write(begin, end, out) - out));
    return result;
}

// Every input is UTF-8 by the time the transformations run; anything else is
// brought there first rather than read unit by unit in the wrong width.
RawString Convert(const RawString& text, const CharPlan& plan) {
    if (text.Encoding() != RawEncoding::Utf8)
        return ConvertUtf8(text.AsEncoding(RawEncoding::Utf8), plan);
    return ConvertUtf8(text, plan);
}

}  // namespace

CharInfo ClassifyChar(const RawString& text, std::int32_t position) {
    if (position < 0 || position >= text.Length())
        return CharInfo{CharClass::Control, 1};
    const std::uint8_t* bytes = text.Bytes();
    return ClassifyBytes(bytes + position, bytes + text.Length());
}

KanaMatch LookupKana(const RawString& text, std::int32_t position, KanaColumn column) {
    if (position < 0 || position >= text.Length())
        return KanaMatch{nullptr, 0};
    const KanaIndex& kana = kKanaIndex;
    const std::uint8_t* bytes = text.Bytes();
    std::int32_t length = 0;
    const int row = kana.Find(bytes + position, bytes + text.Length(), column, length);
    if (row < 0)
        return KanaMatch{nullptr, 0};
    return KanaMatch{&kana.Row(row), length};
}

RawString ApplyCharOption(const RawString& text, const RawString& name) {
    static const std::vector<RawString> kNames = [] {
        std::vector<RawString> names;
        for (const CharOption& option : kCharOptions)
            names.push_back(RawString::FromCString(option.name));
        return names;
    }();
    for (std::size_t i = 0; i < kCharOptionCount; ++i) {
        if (name.Equals(kNames[i]))
            return Convert(text, *kPlans[i]);
    }
    return text;
}

}  // namespace Quillory
