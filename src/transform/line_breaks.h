#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "transform/unicode_table.h"

namespace Quillory {

// What one character brings to a unit, from its table entry: looked up once
// per character. One word, so that it is copied and compared whole: its class
// as the first character of a unit, its columns (a blank: 1) and flags.
using CharacterFacts = std::uint16_t;
constexpr CharacterFacts kBelongs = 1u << 10;   // a combining mark or a joiner
constexpr CharacterFacts kJoiner = 1u << 11;    // the zero-width joiner
constexpr CharacterFacts kWideForm = 1u << 12;  // East_Asian_Width F, W or H
constexpr CharacterFacts MakeFacts(LineClass lineClass, std::uint32_t columns, std::uint32_t flags) {
    return static_cast<CharacterFacts>(static_cast<std::uint32_t>(lineClass) | columns << 8 | flags);
}
inline LineClass ClassOf(CharacterFacts facts) {
    return static_cast<LineClass>(facts & 0xFF);
}
inline std::uint32_t ColumnsOf(CharacterFacts facts) {
    return (facts >> 8) & 3u;
}

// The facts of each ASCII character.
using AsciiFacts = std::array<CharacterFacts, 128>;
extern const AsciiFacts kAsciiFacts;
// The facts of every code point that is no ASCII, in two stages as the
// Unicode table: the block of each block of code points, and the facts in
// each block, for text without wide characters or with them; made on first use.
struct BlockFacts {
    const std::uint16_t* blockOf;
    const CharacterFacts* facts;
};
BlockFacts FactsOfBlocks(bool wideText);

// The class of each ASCII character as a unit (a tab is a blank).
inline LineClass AsciiLineClass(std::uint8_t unit) {
    return ClassOf(kAsciiFacts[unit]);
}

// One character with the marks and joiners that belong to it: the unit that
// the line-break rules step by (a combining mark or a joiner never starts a
// line after a character it belongs to).
struct BreakUnit {
    std::int32_t start = 0;  // bytes of the text
    std::int32_t end = 0;
    std::uint32_t code = 0;  // the first character
    LineClass lineClass = LineClass::AL;  // resolved: never AI, CJ, SA, SG, XX, BK, CR, LF, NL
    std::uint8_t columns = 0;
    bool narrow = false;  // one column, and no half-width kana
    bool blank = false;   // a space or a tab
    bool endsWithJoiner = false;
    bool wideForm = false;  // East_Asian_Width F, W or H
};

// The UTF-8 character at pos: its length (1 for an ill-formed byte, whose
// code is then kIllFormedCode).
constexpr std::uint32_t kIllFormedCode = 0xFFFFFFFF;
inline std::int32_t DecodeCharacter(const std::uint8_t* units, std::int32_t pos, std::int32_t length,
                             std::uint32_t& code) {
    const std::uint8_t lead = units[pos];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::int32_t count;
    std::uint32_t value;
    std::uint32_t lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        code = kIllFormedCode;
        return 1;
    }
    if (count > length - pos) {
        code = kIllFormedCode;
        return 1;
    }
    for (std::int32_t i = 1; i < count; ++i) {
        const std::uint8_t next = units[pos + i];
        if ((next & 0xC0) != 0x80) {
            code = kIllFormedCode;
            return 1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        code = kIllFormedCode;
        return 1;
    }
    code = value;
    return count;
}

// Reads the UTF-8 text unit by unit. `wideText`: ambiguous symbols take two
// columns (the text holds wide characters). Ill-formed bytes read as one
// narrow letter each. Each character is decoded and looked up once: the one
// after a unit, read to see whether it belongs to the unit, is kept for the next.
class BreakRules;

class BreakUnitReader {
public:
    BreakUnitReader(const std::uint8_t* units, std::int32_t length, bool wideText)
        : units_(units), length_(length), blockFacts_(FactsOfBlocks(wideText)) {}

    bool Next(BreakUnit& unit) {
        const std::int32_t pos = pos_;
        if (pos >= length_)
            return false;
        const std::uint8_t lead = units_[pos];
        // Printable ASCII that nothing attaches to: the common case, kept short.
        if (lead >= 0x80 || MayAttach(lead) || previousEndsWithJoiner_ ||
            (pos + 1 < length_ && MayAttach(units_[pos + 1])))
            return NextSlowly(unit);
        unit.start = pos;
        unit.end = pos_ = pos + 1;
        unit.code = lead;
        unit.lineClass = AsciiLineClass(lead);
        unit.columns = 1;
        unit.narrow = true;
        unit.blank = unit.lineClass == LineClass::SP;
        unit.endsWithJoiner = false;
        unit.wideForm = false;
        previousClass_ = unit.lineClass;
        previousNarrow_ = true;
        return true;
    }

    // Where the printable ASCII but the space that follows the last unit
    // ends, each character a unit of its own: the last one stays unread when
    // a character that may belong to it follows. The last unit must not end
    // with a joiner.
    std::int32_t AsciiWordEnd() const {
        std::int32_t end = pos_ + CountLeading(pos_, &IsWordUnit);
        if (end > pos_ && end < length_ &&
            (units_[end] >= 0xCC || (units_[end] < 0x80 && (kAsciiFacts[units_[end]] & kBelongs) != 0)))
            --end;
        return end;
    }
    // Whether an ASCII character follows the last unit.
    bool AsciiAhead() const { return pos_ < length_ && units_[pos_] < 0x80; }
    // The blanks that follow the last unit, which must not end with a joiner.
    std::int32_t BlanksAhead() const { return CountLeading(pos_, &IsBlankUnit); }
    // Steps over `count` BlanksAhead.
    void SkipBlanks(std::int32_t count) {
        if (count > 0) {
            previousClass_ = LineClass::SP;
            previousNarrow_ = true;
            pos_ += count;
        }
    }
    // The next unit when it is one wide character of three units that
    // nothing belongs to, after a unit that ends with no joiner (else false,
    // and nothing read): kana, kanji and their punctuation.
    bool NextWide(BreakUnit& unit) {
        const std::int32_t pos = pos_;
        if (length_ - pos < 3 || (units_[pos] & 0xF0) != 0xE0)
            return false;
        std::uint32_t code;
        CharacterFacts facts;
        if (pos == aheadPos_) {
            code = aheadCode_;
            facts = aheadFacts_;
            if (aheadStep_ != 3)
                return false;
        } else if (Read(pos, code, facts) != 3) {
            return false;
        } else {
            Keep(pos, code, 3, facts);
        }
        const std::uint32_t columns = ColumnsOf(facts);
        const LineClass lineClass = ClassOf(facts);
        // A narrow character, an emoji modifier, or a mark or joiner after a
        // zero-width space (which takes none) is read as Next reads it.
        if ((columns == 1 && code - 0xFF61u > 0xFF9Fu - 0xFF61u) || lineClass == LineClass::EM ||
            (facts & kBelongs) != 0)
            return false;
        const std::int32_t end = pos + 3;
        if (end < length_) {
            std::uint32_t nextCode;
            CharacterFacts nextFacts;
            const std::int32_t nextStep = Read(end, nextCode, nextFacts);
            if ((nextFacts & kBelongs) != 0)
                return false;
            Keep(end, nextCode, nextStep, nextFacts);
        }
        unit.start = pos;
        unit.end = end;
        unit.code = code;
        unit.lineClass = lineClass;
        unit.columns = static_cast<std::uint8_t>(columns);
        unit.narrow = false;
        unit.blank = false;
        unit.endsWithJoiner = false;
        unit.wideForm = (facts & kWideForm) != 0;
        pos_ = end;
        previousClass_ = lineClass;
        previousNarrow_ = false;
        return true;
    }

    // Steps over the units up to the AsciiWordEnd `end`.
    void SkipAscii(std::int32_t end) {
        if (end > pos_) {
            previousClass_ = AsciiLineClass(units_[end - 1]);
            previousNarrow_ = true;
            pos_ = end;
        }
    }

    // Whether the byte may begin a character that belongs to the one in
    // front: combining marks and joiners start at U+0300 (lead byte CC); C0
    // controls and DEL are marks too.
    static bool MayAttach(std::uint8_t unit) { return unit >= 0xCC || unit < 0x20 || unit == 0x7F; }

private:
    friend class BreakRules;
    static bool IsWordUnit(std::uint8_t unit) { return unit - 0x21u < 0x7Fu - 0x21u; }
    static bool IsBlankUnit(std::uint8_t unit) { return unit == ' ' || unit == '\t'; }
    // How many units from pos are of the kind.
    std::int32_t CountLeading(std::int32_t pos, bool (*isKind)(std::uint8_t)) const {
        std::int32_t end = pos;
        while (end < length_ && isKind(units_[end]))
            ++end;
        return end - pos;
    }

    bool NextSlowly(BreakUnit& unit) {
        // Kana and kanji, which nothing belongs to, as NextWide reads them.
        if (!previousEndsWithJoiner_ && NextWide(unit))
            return true;
        std::uint32_t code;
        std::int32_t step;
        CharacterFacts facts;
        if (pos_ == aheadPos_) {
            code = aheadCode_;
            step = aheadStep_;
            facts = aheadFacts_;
        } else {
            step = Read(pos_, code, facts);
        }
        unit.start = pos_;
        unit.code = code;
        unit.lineClass = ClassOf(facts);
        unit.blank = unit.lineClass == LineClass::SP;
        unit.wideForm = (facts & kWideForm) != 0;
        bool endsWithJoiner = (facts & kJoiner) != 0;
        std::uint32_t columns = ColumnsOf(facts);
        std::int32_t end = pos_ + step;
        // Marks and joiners that follow belong to this unit, unless it is a
        // blank or a zero-width space.
        if (!unit.blank && unit.lineClass != LineClass::ZW) {
            while (end < length_) {
                std::uint32_t nextCode;
                CharacterFacts nextFacts;
                const std::int32_t nextStep = Read(end, nextCode, nextFacts);
                if ((nextFacts & kBelongs) == 0) {
                    Keep(end, nextCode, nextStep, nextFacts);
                    break;
                }
                columns += ColumnsOf(nextFacts);
                endsWithJoiner = (nextFacts & kJoiner) != 0;
                end += nextStep;
            }
        }
        unit.end = end;
        unit.endsWithJoiner = endsWithJoiner;
        unit.columns = static_cast<std::uint8_t>(columns);
        unit.narrow = (unit.columns == 1) & (code - 0xFF61u > 0xFF9Fu - 0xFF61u);
        // What a joiner or a modifier adds to an emoji counts as the emoji.
        if (previousEndsWithJoiner_ ||
            (unit.lineClass == LineClass::EM && previousClass_ == LineClass::EB)) {
            unit.columns = 0;
            unit.narrow = previousNarrow_;
        }
        pos_ = end;
        previousClass_ = unit.lineClass;
        previousNarrow_ = unit.narrow;
        previousEndsWithJoiner_ = endsWithJoiner;
        return true;
    }

    // Keeps the character read at pos for the unit that starts there.
    void Keep(std::int32_t pos, std::uint32_t code, std::int32_t step, CharacterFacts facts) {
        aheadPos_ = pos;
        aheadCode_ = code;
        aheadStep_ = step;
        aheadFacts_ = facts;
    }

    // The character at pos, decoded, and its facts: its length.
    std::int32_t Read(std::int32_t pos, std::uint32_t& code, CharacterFacts& facts) const {
        const std::uint8_t lead = units_[pos];
        if (lead < 0x80) {
            code = lead;
            facts = kAsciiFacts[lead];
            return 1;
        }
        // Three units (kana, kanji, punctuation): U+0800..U+FFFF but the surrogates.
        if ((lead & 0xF0) == 0xE0 && length_ - pos >= 3) {
            const std::uint32_t second = units_[pos + 1];
            const std::uint32_t third = units_[pos + 2];
            code = ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
            if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80 && code >= 0x800 &&
                (code & 0xF800) != 0xD800) {
                facts = FactsOf(code);
                return 3;
            }
        }
        return ReadRarely(pos, code, facts);
    }
    std::int32_t ReadRarely(std::int32_t pos, std::uint32_t& code, CharacterFacts& facts) const;

    CharacterFacts FactsOf(std::uint32_t code) const {
        constexpr std::uint32_t kShift = UnicodeTableData::kBlockShift;
        return blockFacts_.facts[static_cast<std::uint32_t>(blockFacts_.blockOf[code >> kShift]) << kShift |
                                 (code & ((1u << kShift) - 1))];
    }

    const std::uint8_t* units_;
    std::int32_t length_;
    BlockFacts blockFacts_;
    std::int32_t pos_ = 0;
    LineClass previousClass_ = LineClass::AL;
    bool previousNarrow_ = false;
    bool previousEndsWithJoiner_ = false;
    // The character after the last unit, when it was read already.
    std::int32_t aheadPos_ = -1;
    std::uint32_t aheadCode_ = 0;
    std::int32_t aheadStep_ = 0;
    CharacterFacts aheadFacts_ = 0;
};

// The line-break rules of Unicode's UAX #14 with the strict Japanese
// resolution (CJ as NS) and the number rule of its customisation example;
// a tab breaks as a space, and the double quotes U+201C and U+201D as an
// opening and a closing bracket. Fed one unit at a time.
class BreakRules {
public:
    // Whether a line may break before `next`, after every unit taken so far,
    // in the text of `length` units that `next` is read from. Then takes `next`.
    bool BreakBefore(const BreakUnit& next, const std::uint8_t* units, std::int32_t length) {
        return BreakBefore(next, units, length, true);
    }
    // The same where `wanted`, else false; takes `next` either way.
    bool BreakBefore(const BreakUnit& next, const std::uint8_t* units, std::int32_t length,
                     bool wanted) {
        const LineClass y = next.lineClass;
        const int afterBlank = last_ == LineClass::SP ? 1 : 0;
        const std::uint8_t decided =
            kDecisions[afterBlank][Index(afterBlank != 0 ? lastNonBlank_ : last_)][Index(y)];
        // Where the state is not the one the decisions were made for.
        const bool ask = (decided == kDepends) | lastEndsWithJoiner_ |
                         (beforeLast_ == LineClass::HL) |
                         ((number_ != Number::None) & (last_ != LineClass::NU));
        bool allowed = wanted & started_ & (decided == 1);
        if (wanted & ask)
            allowed = started_ && Allows(next, units, length);
        Take(next);
        return allowed;
    }
    // Reads the units that reader.NextWide reads, one after another, after
    // a unit that is no blank, and takes each: `piece(start, end, columns,
    // breaks)` for each, as BreakBefore decides. The state of both is
    // held in locals: a run of kana and kanji is most of what Japanese text is.
    template <typename Piece>
    void TakeWides(BreakUnitReader& reader, Piece&& piece) {
        const std::uint8_t* const units = reader.units_;
        const std::int32_t length = reader.length_;
        std::int32_t pos = reader.pos_;
        if (length - pos < 3 || (units[pos] & 0xF0) != 0xE0)
            return;
        std::uint32_t code;
        CharacterFacts facts;
        if (pos == reader.aheadPos_) {
            if (reader.aheadStep_ != 3)
                return;
            code = reader.aheadCode_;
            facts = reader.aheadFacts_;
        } else {
            if (reader.Read(pos, code, facts) != 3)
                return;
            reader.Keep(pos, code, 3, facts);
        }
        // The character kept ahead, as the reader would keep it.
        std::int32_t aheadPos = pos;
        std::uint32_t aheadCode = code;
        std::int32_t aheadStep = 3;
        CharacterFacts aheadFacts = facts;
        bool any = false;
        bool started = started_;
        LineClass last = last_;
        LineClass beforeLast = beforeLast_;
        bool wideForm = lastWideForm_;
        bool endsWithJoiner = lastEndsWithJoiner_;
        Number number = number_;
        while (true) {
            // The character at pos: three units, code and facts.
            const std::uint32_t columns = ColumnsOf(facts);
            const LineClass y = ClassOf(facts);
            if ((columns == 1 && code - 0xFF61u > 0xFF9Fu - 0xFF61u) || y == LineClass::EM ||
                (facts & kBelongs) != 0)
                break;
            const std::int32_t end = pos + 3;
            std::uint32_t nextCode = 0;
            CharacterFacts nextFacts = 0;
            std::int32_t nextStep = 0;
            if (end < length) {
                nextStep = reader.Read(end, nextCode, nextFacts);
                if ((nextFacts & kBelongs) != 0)
                    break;
                aheadPos = end, aheadCode = nextCode, aheadStep = nextStep, aheadFacts = nextFacts;
            }
            const std::uint8_t decided = kDecisions[0][Index(last)][Index(y)];
            bool allowed = started & (decided == 1);
            if ((decided == kDepends) | endsWithJoiner | (beforeLast == LineClass::HL) |
                ((number != Number::None) & (last != LineClass::NU))) {
                BreakUnit next;
                next.start = pos;
                next.end = end;
                next.code = code;
                next.lineClass = y;
                next.columns = static_cast<std::uint8_t>(columns);
                next.wideForm = (facts & kWideForm) != 0;
                Store(started, last, beforeLast, wideForm, endsWithJoiner, number, any);
                allowed = started && Allows(next, units, length);
            }
            started = true;
            beforeLast = last;
            last = y;
            wideForm = (facts & kWideForm) != 0;
            endsWithJoiner = false;
            number = NumberAfter(number, y);
            any = true;
            piece(pos, end, columns, allowed);
            pos = end;
            // Only a character of three units goes on with the run.
            if (nextStep != 3)
                break;
            code = nextCode;
            facts = nextFacts;
        }
        reader.pos_ = pos;
        reader.Keep(aheadPos, aheadCode, aheadStep, aheadFacts);
        if (any) {
            reader.previousClass_ = last;
            reader.previousNarrow_ = false;
            Store(started, last, beforeLast, wideForm, endsWithJoiner, number, any);
        }
    }

    // Takes `next` where no break can be wanted before it.
    void Take(const BreakUnit& next) {
        started_ = true;
        const LineClass y = next.lineClass;
        beforeLast_ = last_;
        last_ = y;
        if (y != LineClass::SP)
            lastNonBlank_ = y;
        lastEndsWithJoiner_ = next.endsWithJoiner;
        lastWideForm_ = next.wideForm;
        lastPictographic_ = next.code >= 0x1F000 && IsUnassignedPictographic(next.code);
        regionalRun_ = y == LineClass::RI ? regionalRun_ + 1 : 0;
        number_ = NumberAfter(number_, y);
    }

    // Takes `count` blanks, none after a joiner.
    void TakeBlanks(std::int32_t count) {
        started_ = true;
        beforeLast_ = count >= 2 ? LineClass::SP : last_;
        last_ = LineClass::SP;
        lastEndsWithJoiner_ = false;
        lastWideForm_ = false;
        lastPictographic_ = false;
        regionalRun_ = 0;
        number_ = Number::None;
    }

    // Takes `count` units of printable ASCII but the space, one character each.
    void TakeAscii(const std::uint8_t* units, std::int32_t count) {
        started_ = true;
        const LineClass last = AsciiLineClass(units[count - 1]);
        beforeLast_ = count >= 2 ? AsciiLineClass(units[count - 2]) : last_;
        last_ = last;
        lastNonBlank_ = last;
        lastEndsWithJoiner_ = false;
        lastWideForm_ = false;
        lastPictographic_ = false;
        regionalRun_ = 0;
        // Only the digits and signs at the end can leave a number open.
        std::int32_t from = count;
        while (from > 0 && InNumber(AsciiLineClass(units[from - 1])))
            --from;
        Number number = from > 0 ? Number::None : number_;
        for (std::int32_t i = from; i < count; ++i)
            number = NumberAfter(number, AsciiLineClass(units[i]));
        number_ = number;
    }

private:
    bool Allows(const BreakUnit& next, const std::uint8_t* units, std::int32_t length) const;
    // Allows's rules, which the compiler also applies to make the decisions.
    constexpr bool Decide(const BreakUnit& next, const std::uint8_t* units, std::int32_t length) const;
    static int Index(LineClass c) { return static_cast<int>(c); }

    // What Allows answers for the unit before next and next, where nothing
    // else matters; kDepends where more of the text does. [0]: by the unit
    // before next (no blank), [1]: by the last one that is no blank, after a blank.
    static constexpr std::uint8_t kDepends = 2;
    using DecisionTable =
        std::array<std::array<std::array<std::uint8_t, kLineClassCount>, kLineClassCount>, 2>;
    static constexpr DecisionTable MakeDecisions();
    static const DecisionTable kDecisions;

    enum class Number : std::uint8_t { None, Digits, Closed };
    // The state after TakeWides took wide units, or, with none taken, as it was.
    void Store(bool started, LineClass last, LineClass beforeLast, bool wideForm,
               bool endsWithJoiner, Number number, bool any) {
        if (!any)
            return;
        started_ = started;
        last_ = last;
        beforeLast_ = beforeLast;
        lastNonBlank_ = last;
        lastWideForm_ = wideForm;
        lastEndsWithJoiner_ = endsWithJoiner;
        lastPictographic_ = false;
        regionalRun_ = 0;
        number_ = number;
    }
    static Number NumberAfter(Number number, LineClass y) {
        if (y == LineClass::NU)
            return Number::Digits;
        if (number == Number::Digits && (y == LineClass::SY || y == LineClass::IS))
            return Number::Digits;
        if (number == Number::Digits && (y == LineClass::CL || y == LineClass::CP))
            return Number::Closed;
        return Number::None;
    }
    static bool InNumber(LineClass y) {
        return y == LineClass::NU || y == LineClass::SY || y == LineClass::IS ||
               y == LineClass::CL || y == LineClass::CP;
    }
    bool started_ = false;
    LineClass last_ = LineClass::AL;         // the unit before next
    LineClass beforeLast_ = LineClass::AL;   // the one before that
    LineClass lastNonBlank_ = LineClass::AL;
    bool lastEndsWithJoiner_ = false;
    bool lastWideForm_ = false;
    bool lastPictographic_ = false;  // an unassigned pictograph, which takes modifiers
    std::int32_t regionalRun_ = 0;
    Number number_ = Number::None;
};

// Where UAX #14 (as BreakRules applies it) allows a break: the byte offsets of
// the units a line may start with, in order. For the tests.
std::vector<std::int32_t> LineBreakOpportunities(const std::uint8_t* units, std::int32_t length);

// The class of the unit that starts at pos, as BreakUnitReader reads it.
LineClass UnitClassAt(const std::uint8_t* units, std::int32_t pos, std::int32_t length);

}  // namespace Quillory
