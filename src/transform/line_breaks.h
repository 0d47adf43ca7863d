#pragma once

#include <cstdint>
#include <vector>

#include "transform/unicode_table.h"

namespace Quillory {

// The class of each ASCII character as a unit (a tab is a blank), filled at start-up.
extern LineClass kAsciiLineClass[128];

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

// Reads the UTF-8 text unit by unit. `wideText`: ambiguous symbols take two
// columns (the text holds wide characters). Ill-formed bytes read as one
// narrow letter each.
class BreakUnitReader {
public:
    BreakUnitReader(const std::uint8_t* units, std::int32_t length, bool wideText)
        : units_(units), length_(length), wideText_(wideText) {}
    bool Next(BreakUnit& unit) {
        if (pos_ >= length_)
            return false;
        const std::uint8_t lead = units_[pos_];
        // Printable ASCII that nothing attaches to: the common case, kept short.
        if (lead >= 0x80 || MayAttach(lead) || previousEndsWithJoiner_ ||
            (pos_ + 1 < length_ && MayAttach(units_[pos_ + 1])))
            return NextSlowly(unit);
        unit.start = pos_;
        unit.end = ++pos_;
        unit.code = lead;
        unit.lineClass = kAsciiLineClass[lead];
        unit.columns = 1;
        unit.narrow = true;
        unit.blank = unit.lineClass == LineClass::SP;
        unit.endsWithJoiner = false;
        unit.wideForm = false;
        previousClass_ = unit.lineClass;
        previousNarrow_ = true;
        return true;
    }

    // Whether the byte may begin a character that belongs to the one in
    // front: combining marks and joiners start at U+0300 (lead byte CC); C0
    // controls and DEL are marks too.
    static bool MayAttach(std::uint8_t unit) { return unit >= 0xCC || unit < 0x20 || unit == 0x7F; }

private:
    bool NextSlowly(BreakUnit& unit);

    const std::uint8_t* units_;
    std::int32_t length_;
    bool wideText_;
    std::int32_t pos_ = 0;
    LineClass previousClass_ = LineClass::AL;
    bool previousNarrow_ = false;
    bool previousEndsWithJoiner_ = false;
    // The character after the last unit, decoded and looked up while the
    // unit was read.
    std::int32_t nextPos_ = -1;
    std::uint32_t nextCode_ = 0;
    std::int32_t nextStep_ = 0;
    std::uint8_t nextEntry_ = 0;
};

// The line-break rules of Unicode's UAX #14 with the strict Japanese
// resolution (CJ as NS) and the number rule of its customisation example;
// a tab breaks as a space, and the double quotes U+201C and U+201D as an
// opening and a closing bracket. Fed one unit at a time.
class BreakRules {
public:
    // Whether a line may break before `next`, after every unit taken so far,
    // in the text of `length` units that `next` is read from. Then takes `next`.
    bool BreakBefore(const BreakUnit& next, const std::uint8_t* units, std::int32_t length);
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
        if (y == LineClass::NU) {
            number_ = Number::Digits;
        } else if (number_ == Number::Digits && (y == LineClass::SY || y == LineClass::IS)) {
            // still in the number
        } else if (number_ == Number::Digits && (y == LineClass::CL || y == LineClass::CP)) {
            number_ = Number::Closed;
        } else {
            number_ = Number::None;
        }
    }

private:
    bool Allows(const BreakUnit& next, const std::uint8_t* units, std::int32_t length) const;

    enum class Number : std::uint8_t { None, Digits, Closed };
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

}  // namespace Quillory
