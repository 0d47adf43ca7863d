#pragma once

#include <cstdint>
#include <vector>

#include "transform/unicode_table.h"

namespace Quillory {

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
    bool Next(BreakUnit& unit);

private:
    const std::uint8_t* units_;
    std::int32_t length_;
    bool wideText_;
    std::int32_t pos_ = 0;
    bool havePrevious_ = false;
    BreakUnit previous_;
};

// The line-break rules of Unicode's UAX #14 with the strict Japanese
// resolution (CJ as NS) and the number rule of its customisation example;
// a tab breaks as a space, and the double quotes U+201C and U+201D as an
// opening and a closing bracket. Fed one unit at a time.
class BreakRules {
public:
    // Whether a line may break before `next`, after every unit taken so far;
    // `after` is the unit after next, or nullptr at the end. Then takes `next`.
    bool BreakBefore(const BreakUnit& next, const BreakUnit* after);

private:
    bool Allows(const BreakUnit& next, const BreakUnit* after) const;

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

// The UTF-8 character at pos: its length (1 for an ill-formed byte, whose
// code is then U+FFFD).
std::int32_t DecodeCharacter(const std::uint8_t* units, std::int32_t pos, std::int32_t length,
                             std::uint32_t& code);

}  // namespace Quillory
