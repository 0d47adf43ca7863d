#include "transform/char_options.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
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

inline bool InRange(std::uint8_t unit, std::uint8_t low, std::uint8_t high) {
    return unit >= low && unit <= high;
}

// The continuation bytes are taken as they come: only their values pick the class.
CharClass ClassifyTail(std::uint8_t lead, std::uint8_t b1, std::uint8_t b2) {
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
inline int BucketAt(const std::uint8_t* at, const std::uint8_t* end) {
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

struct FormBytes {
    const std::uint8_t* bytes;
    std::int32_t length;
};

char32_t FirstCodePoint(const FormBytes& form) {
    const std::uint8_t* bytes = form.bytes;
    if (form.length < 3 || (bytes[0] & 0xF0) != 0xE0)
        return 0;
    return static_cast<char32_t>(((bytes[0] & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) |
                                 (bytes[2] & 0x3F));
}

// A field of the stored table, which may fill its record without a NUL.
template <std::size_t size>
FormBytes FieldBytes(const char (&field)[size]) {
    std::int32_t length = 0;
    while (length < static_cast<std::int32_t>(size) && field[length] != 0)
        ++length;
    return FormBytes{reinterpret_cast<const std::uint8_t*>(field), length};
}

constexpr int kColumns = 3;
constexpr int kBuckets = 512;

// Per column and bucket, the rows whose form starts with that bucket's
// character, last table row first: trying them in order gives the same row as
// searching the whole table from its end.
// The forms are the stored table's bytes, the rows as strings (KanaRows) are
// made only for a caller that asks for them: a run's conversion needs none.
class KanaIndex {
public:
    KanaIndex() {
        for (const KanaRecord* record = KanaTable;
             record->KatakanaForm[0] != 0 && forms_.size() < kMaxKanaRows; ++record) {
            forms_.push_back({FieldBytes(record->KatakanaForm), FieldBytes(record->HiraganaForm),
                              FieldBytes(record->HalfWidthForm)});
        }
        // Each column's rows sorted by bucket in two passes over the table:
        // the count of each bucket, then the rows into their places.
        for (int column = 0; column < kColumns; ++column) {
            std::vector<int> bucketOf(forms_.size(), -1);
            for (std::size_t row = 0; row < forms_.size(); ++row) {
                if (column == static_cast<int>(KanaColumn::HalfWidthForm) && IsBorrowed(row))
                    continue;
                const FormBytes& form = forms_[row][static_cast<std::size_t>(column)];
                bucketOf[row] = BucketAt(form.bytes, form.bytes + form.length);
            }
            std::vector<std::uint16_t>& starts = starts_[static_cast<std::size_t>(column)];
            starts.assign(kBuckets + 1, 0);
            for (const int bucket : bucketOf) {
                if (bucket >= 0)
                    ++starts[static_cast<std::size_t>(bucket) + 1];
            }
            for (std::size_t bucket = 0; bucket < kBuckets; ++bucket)
                starts[bucket + 1] = static_cast<std::uint16_t>(starts[bucket + 1] + starts[bucket]);
            std::vector<std::uint8_t>& order = order_[static_cast<std::size_t>(column)];
            order.resize(starts[kBuckets]);
            std::vector<std::uint16_t> next(starts.begin(), starts.end() - 1);
            for (std::size_t row = forms_.size(); row-- > 0;) {
                const int bucket = bucketOf[row];
                if (bucket >= 0)
                    order[next[static_cast<std::size_t>(bucket)]++] = static_cast<std::uint8_t>(row);
            }
        }
    }

    // Row number of the match, or -1; `length` gets the matched form's length.
    int Find(const std::uint8_t* at, const std::uint8_t* end, KanaColumn column,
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
                std::memcmp(at, form.bytes, static_cast<std::size_t>(form.length)) == 0) {
                length = form.length;
                return row;
            }
        }
        return -1;
    }

    const FormBytes& Form(int row, KanaColumn column) const {
        return forms_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    const KanaRow& Row(int row) const { return KanaRows()[static_cast<std::size_t>(row)]; }

private:
    bool IsBorrowed(std::size_t row) const {
        const char32_t katakana =
            FirstCodePoint(forms_[row][static_cast<std::size_t>(KanaColumn::KatakanaForm)]);
        for (char32_t borrowed : kBorrowedHalfWidth) {
            if (katakana == borrowed)
                return true;
        }
        return false;
    }

    std::vector<std::array<FormBytes, kColumns>> forms_;
    std::array<std::vector<std::uint16_t>, kColumns> starts_;
    std::array<std::vector<std::uint8_t>, kColumns> order_;
};

const KanaIndex& TheKanaIndex() {
    static const KanaIndex index;
    return index;
}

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
int GrowthOf(const ActionTable& actions) {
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

bool NeedsKana(const ActionTable& actions) {
    for (Action action : actions) {
        if (action >= Action::HalfToKatakana)
            return true;
    }
    return false;
}

class ByteWriter {
public:
    explicit ByteWriter(std::uint8_t* out) : out_(out) {}
    void Put(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0)
            return;
        std::memcpy(out_, bytes, count);
        out_ += count;
    }
    void Put(std::uint8_t byte) { *out_++ = byte; }
    std::uint8_t* Position() const { return out_; }

private:
    std::uint8_t* out_;
};

class ByteCounter {
public:
    void Put(const std::uint8_t*, std::size_t count) { count_ += static_cast<std::int64_t>(count); }
    void Put(std::uint8_t) { ++count_; }
    std::int64_t Count() const { return count_; }

private:
    std::int64_t count_ = 0;
};

// What one option does, ready for the walk.
struct WalkPlan {
    ActionTable actions;
    std::array<bool, 256> plainByte;  // a one-byte character that is copied unchanged
    const KanaIndex* kana;            // only for the kana conversions
};

WalkPlan MakePlan(const ActionTable& actions) {
    WalkPlan plan{actions, {}, nullptr};
    for (std::size_t unit = 0; unit < 256; ++unit) {
        const std::uint8_t entry = kLeadTable[unit];
        plan.plainByte[unit] = ((entry >> 4) & 0x7) == 1 && actions[entry & 0x0F] == Action::Copy;
    }
    if (NeedsKana(actions))
        plan.kana = &TheKanaIndex();
    return plan;
}

template <class Sink>
void Walk(const std::uint8_t* begin, const std::uint8_t* end, const WalkPlan& plan, Sink& sink) {
    const ActionTable& actions = plan.actions;
    const KanaIndex* kana = plan.kana;
    const std::uint8_t* run = begin;  // bytes from here to `at` are copied unchanged
    const std::uint8_t* at = begin;
    while (at < end) {
        if (plan.plainByte[*at]) {
            ++at;
            continue;
        }
        const CharInfo info = ClassifyBytes(at, end);
        const std::ptrdiff_t left = end - at;
        // A character cut off by the end of the text is taken as far as it goes.
        const std::uint8_t* next = at + (info.length < left ? info.length : left);
        const Action action = actions[static_cast<std::size_t>(info.charClass)];
        if (action == Action::Copy) {
            at = next;
            continue;
        }
        sink.Put(run, static_cast<std::size_t>(at - run));
        KanaColumn by = KanaColumn::KatakanaForm;
        KanaColumn to = KanaColumn::KatakanaForm;
        switch (action) {
            case Action::Copy:
            case Action::Drop:
                break;
            case Action::ToWide:
                sink.Put(0xEF);
                if (info.charClass == CharClass::AsciiA) {
                    sink.Put(0xBC);
                    sink.Put(static_cast<std::uint8_t>(*at + 0x60));
                } else {
                    sink.Put(0xBD);
                    sink.Put(static_cast<std::uint8_t>(*at + 0x20));
                }
                break;
            case Action::ToAscii:
                sink.Put(static_cast<std::uint8_t>(
                    at[2] - (info.charClass == CharClass::WideA ? 0x60 : 0x20)));
                break;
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
        if (action >= Action::HalfToKatakana) {
            std::int32_t matched = 0;
            const int row = kana->Find(at, end, by, matched);
            if (row >= 0) {
                const FormBytes& form = kana->Form(row, to);
                sink.Put(form.bytes, static_cast<std::size_t>(form.length));
                // A half-width letter and its voicing mark are one match.
                if (by == KanaColumn::HalfWidthForm)
                    next = at + matched;
            } else {
                // Every character of the converted classes has a row; should one
                // not, it is kept rather than lost.
                sink.Put(at, static_cast<std::size_t>(next - at));
            }
        }
        at = next;
        run = at;
    }
    sink.Put(run, static_cast<std::size_t>(at - run));
}

RawString ConvertUtf8(const RawString& text, const ActionTable& actions) {
    const std::int32_t length = text.Length();
    if (length == 0)
        return RawString(RawEncoding::Utf8);
    const std::uint8_t* begin = text.Bytes();
    const std::uint8_t* end = begin + length;
    const WalkPlan plan = MakePlan(actions);

    std::int64_t capacity = static_cast<std::int64_t>(length) * GrowthOf(actions);
    if (capacity > std::numeric_limits<std::int32_t>::max()) {
        ByteCounter counter;
        Walk(begin, end, plan, counter);
        capacity = counter.Count();
        if (capacity > std::numeric_limits<std::int32_t>::max())
            throw std::bad_alloc();
    }

    RawString result(RawEncoding::Utf8, static_cast<std::int32_t>(capacity));
    result.MakeWritable();
    ByteWriter writer(result.MutableBytes());
    Walk(begin, end, plan, writer);
    result.SetLength(static_cast<std::int32_t>(writer.Position() - result.MutableBytes()));
    return result;
}

// Every input is UTF-8 by the time the transformations run; anything else is
// brought there first rather than read unit by unit in the wrong width.
RawString Convert(const RawString& text, const ActionTable& actions) {
    if (text.Encoding() != RawEncoding::Utf8)
        return ConvertUtf8(text.AsEncoding(RawEncoding::Utf8), actions);
    return ConvertUtf8(text, actions);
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
    const KanaIndex& kana = TheKanaIndex();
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
            return Convert(text, kCharOptions[i].actions);
    }
    return text;
}

}  // namespace Quillory
