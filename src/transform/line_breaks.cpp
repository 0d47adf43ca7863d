#include "transform/line_breaks.h"

namespace Quillory {

namespace {

using LC = LineClass;

constexpr std::uint32_t kIllFormed = kIllFormedCode;

bool IsHalfWidthKana(std::uint32_t code) {
    return code >= 0xFF61 && code <= 0xFF9F;
}

// The table's classes that the rules leave to the implementation, resolved:
// AI, SG and XX as letters, CJ as NS (no line starts with small kana or the
// prolonged sound mark), and line-end classes (which a paragraph no longer
// holds but for a stray form feed or NEL) as letters.
LineClass Resolve(LineClass raw) {
    switch (raw) {
        case LC::AI:
        case LC::SG:
        case LC::XX:
        case LC::SA:
        case LC::BK:
        case LC::CR:
        case LC::LF:
        case LC::NL:
            return LC::AL;
        case LC::CJ:
            return LC::NS;
        default:
            return raw;
    }
}

bool IsAny(LineClass c, LineClass a, LineClass b) {
    return c == a || c == b;
}
bool IsAny(LineClass c, LineClass a, LineClass b, LineClass d) {
    return c == a || c == b || c == d;
}
bool IsLetter(LineClass c) {
    return IsAny(c, LC::AL, LC::HL);
}
bool IsHangul(LineClass c) {
    return c == LC::JL || c == LC::JV || c == LC::JT || c == LC::H2 || c == LC::H3;
}

}  // namespace

namespace {

// The class a unit that starts with `code` has; `raw` is the table's.
LineClass StartClass(std::uint32_t code, LineClass raw) {
    if (code == '\t' || code == ' ')
        return LC::SP;
    // A mark with nothing to belong to is a letter of its own.
    if (raw == LC::CM || raw == LC::ZWJ)
        return LC::AL;
    // Japanese typesetting sets these double quotes as brackets: no line ends
    // with the opening one or starts with the closing one.
    if (code == 0x201C)
        return LC::OP;
    if (code == 0x201D)
        return LC::CL;
    return Resolve(raw);
}

// Printable ASCII: the unit's class, read once from the table.
struct AsciiClasses {
    AsciiClasses() {
        for (std::uint32_t code = 0; code < 128; ++code)
            kAsciiLineClass[code] = StartClass(code, LineClassOf(code));
    }
};
const AsciiClasses kFillAsciiClasses;

}  // namespace

LineClass kAsciiLineClass[128];

LineClass UnitClassAt(const std::uint8_t* units, std::int32_t pos, std::int32_t length) {
    std::uint32_t code;
    DecodeCharacter(units, pos, length, code);
    if (code == kIllFormed)
        return LC::AL;
    if (code < 0x80)
        return kAsciiLineClass[code];
    return StartClass(code, LineClassOf(code));
}

bool BreakUnitReader::NextSlowly(BreakUnit& unit) {
    std::uint32_t code;
    std::int32_t step;
    std::uint8_t cachedEntry = 0;
    const bool cached = pos_ == nextPos_;
    if (cached) {
        code = nextCode_;
        step = nextStep_;
        cachedEntry = nextEntry_;
    } else {
        step = DecodeCharacter(units_, pos_, length_, code);
    }
    unit.start = pos_;
    unit.end = pos_ + step;
    unit.code = code;
    unit.blank = false;
    unit.endsWithJoiner = false;
    unit.wideForm = false;
    std::uint8_t columns;
    if (code == kIllFormed) {
        unit.lineClass = LC::AL;
        columns = 1;
    } else {
        const std::uint8_t entry = cached ? cachedEntry : UnicodeEntry(code);
        const LineClass raw = static_cast<LineClass>(entry & 0x3F);
        const ColumnKind kind = static_cast<ColumnKind>(entry >> 6);
        columns = kind == ColumnKind::Ambiguous ? (wideText_ ? 2 : 1)
                                                 : static_cast<std::uint8_t>(kind);
        unit.wideForm = kind == ColumnKind::Two || (code >= 0xFF61 && code <= 0xFFEE);
        unit.lineClass = StartClass(code, raw);
        unit.blank = unit.lineClass == LC::SP;
        if (unit.blank)
            columns = 1;
        unit.endsWithJoiner = raw == LC::ZWJ;
    }
    // Marks and joiners that follow belong to this unit, unless it is a blank
    // or a zero-width space.
    if (unit.lineClass != LC::SP && unit.lineClass != LC::ZW) {
        while (unit.end < length_ && MayAttach(units_[unit.end])) {
            std::uint32_t next;
            const std::int32_t nextStep = DecodeCharacter(units_, unit.end, length_, next);
            if (next == kIllFormed)
                break;
            const std::uint8_t entry = UnicodeEntry(next);
            const LineClass raw = static_cast<LineClass>(entry & 0x3F);
            if (raw != LC::CM && raw != LC::ZWJ) {
                // The next unit's first character, looked up already.
                nextPos_ = unit.end;
                nextCode_ = next;
                nextStep_ = nextStep;
                nextEntry_ = entry;
                break;
            }
            const ColumnKind kind = static_cast<ColumnKind>(entry >> 6);
            columns += kind == ColumnKind::Ambiguous ? (wideText_ ? 2 : 1)
                                                      : static_cast<std::uint8_t>(kind);
            unit.endsWithJoiner = raw == LC::ZWJ;
            unit.end += nextStep;
        }
    }
    unit.columns = columns;
    unit.narrow = columns == 1 && !IsHalfWidthKana(code);
    // What a joiner or a modifier adds to an emoji counts as the emoji.
    if (previousEndsWithJoiner_ || (unit.lineClass == LC::EM && previousClass_ == LC::EB)) {
        unit.columns = 0;
        unit.narrow = previousNarrow_;
    }
    pos_ = unit.end;
    previousClass_ = unit.lineClass;
    previousNarrow_ = unit.narrow;
    previousEndsWithJoiner_ = unit.endsWithJoiner;
    return true;
}

bool BreakRules::Allows(const BreakUnit& next, const std::uint8_t* units,
                        std::int32_t length) const {
    // The class of the unit after next, read only for the rules that need it.
    const auto nextIsNumber = [&] {
        return next.end < length && UnitClassAt(units, next.end, length) == LC::NU;
    };
    const LineClass x = last_;
    const LineClass y = next.lineClass;
    // The common cases first: between ideographs, and after a blank before a
    // letter, a digit or an ideograph, where no rule before LB18 or LB31 applies.
    if (x == LC::ID && y == LC::ID && !lastEndsWithJoiner_)
        return true;
    if (x == LC::SP && (y == LC::AL || y == LC::ID || y == LC::NU) &&
        lastNonBlank_ != LC::ZW && lastNonBlank_ != LC::OP)
        return true;
    if (y == LC::SP || y == LC::ZW)
        return false;  // LB7
    if (lastNonBlank_ == LC::ZW)
        return true;  // LB8
    if (lastEndsWithJoiner_)
        return false;  // LB8a
    if (x == LC::WJ || y == LC::WJ)
        return false;  // LB11
    if (x == LC::GL)
        return false;  // LB12
    if (y == LC::GL && x != LC::SP && x != LC::BA && x != LC::HY)
        return false;  // LB12a
    if (y == LC::CL || y == LC::CP || y == LC::EX || y == LC::SY)
        return false;  // LB13
    if (lastNonBlank_ == LC::OP)
        return false;  // LB14
    // A decimal point after a blank starts a number (".5"), as Unicode 15.1
    // and ICU have it; elsewhere nothing breaks before IS.
    if (y == LC::IS)
        return x == LC::SP && nextIsNumber();
    if (lastNonBlank_ == LC::QU && y == LC::OP)
        return false;  // LB15
    if (IsAny(lastNonBlank_, LC::CL, LC::CP) && y == LC::NS)
        return false;  // LB16
    if (lastNonBlank_ == LC::B2 && y == LC::B2)
        return false;  // LB17
    if (x == LC::SP)
        return true;  // LB18
    if (x == LC::QU || y == LC::QU)
        return false;  // LB19
    if (x == LC::CB || y == LC::CB)
        return true;  // LB20
    if (IsAny(y, LC::BA, LC::HY, LC::NS) || x == LC::BB)
        return false;  // LB21
    if (IsAny(x, LC::HY, LC::BA) && beforeLast_ == LC::HL)
        return false;  // LB21a
    if (x == LC::SY && y == LC::HL)
        return false;  // LB21b
    if (y == LC::IN)
        return false;  // LB22
    if ((IsLetter(x) && y == LC::NU) || (x == LC::NU && IsLetter(y)))
        return false;  // LB23
    if ((x == LC::PR && IsAny(y, LC::ID, LC::EB, LC::EM)) ||
        (IsAny(x, LC::ID, LC::EB, LC::EM) && y == LC::PO))
        return false;  // LB23a
    if ((IsAny(x, LC::PR, LC::PO) && IsLetter(y)) || (IsLetter(x) && IsAny(y, LC::PR, LC::PO)))
        return false;  // LB24
    // LB25, as the customisation example's expression for numbers:
    // (PR|PO)? (OP|HY)? NU (NU|SY|IS)* (CL|CP)? (PR|PO)?
    if (IsAny(x, LC::PR, LC::PO) &&
        (y == LC::NU || (IsAny(y, LC::OP, LC::HY) && nextIsNumber())))
        return false;
    if (IsAny(x, LC::OP, LC::HY) && y == LC::NU)
        return false;
    if (number_ == Number::Digits &&
        (IsAny(y, LC::NU, LC::SY, LC::IS) || IsAny(y, LC::CL, LC::CP)))
        return false;
    if (number_ != Number::None && IsAny(y, LC::PO, LC::PR))
        return false;
    if ((x == LC::JL && (IsAny(y, LC::JL, LC::JV) || IsAny(y, LC::H2, LC::H3))) ||
        (IsAny(x, LC::JV, LC::H2) && IsAny(y, LC::JV, LC::JT)) ||
        (IsAny(x, LC::JT, LC::H3) && y == LC::JT))
        return false;  // LB26
    if ((IsHangul(x) && y == LC::PO) || (x == LC::PR && IsHangul(y)))
        return false;  // LB27
    if (IsLetter(x) && IsLetter(y))
        return false;  // LB28
    if (x == LC::IS && IsLetter(y))
        return false;  // LB29
    if ((IsAny(x, LC::AL, LC::HL, LC::NU) && y == LC::OP && !next.wideForm) ||
        (x == LC::CP && !lastWideForm_ && IsAny(y, LC::AL, LC::HL, LC::NU)))
        return false;  // LB30
    if (x == LC::RI && y == LC::RI && regionalRun_ % 2 == 1)
        return false;  // LB30a
    if ((x == LC::EB || lastPictographic_) && y == LC::EM)
        return false;  // LB30b
    return true;       // LB31
}

bool BreakRules::BreakBefore(const BreakUnit& next, const std::uint8_t* units,
                             std::int32_t length) {
    const bool allowed = started_ && Allows(next, units, length);
    Take(next);
    return allowed;
}

std::vector<std::int32_t> LineBreakOpportunities(const std::uint8_t* units, std::int32_t length) {
    std::vector<std::int32_t> breaks;
    BreakUnitReader reader(units, length, false);
    BreakRules rules;
    for (BreakUnit unit; reader.Next(unit);) {
        if (rules.BreakBefore(unit, units, length))
            breaks.push_back(unit.start);
    }
    return breaks;
}

}  // namespace Quillory
