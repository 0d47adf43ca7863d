#include "transform/line_breaks.h"

namespace Quillory {

namespace {

using LC = LineClass;

constexpr std::uint32_t kIllFormed = 0xFFFFFFFF;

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

std::int32_t DecodeCharacter(const std::uint8_t* units, std::int32_t pos, std::int32_t length,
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
        code = kIllFormed;
        return 1;
    }
    if (count > length - pos) {
        code = kIllFormed;
        return 1;
    }
    for (std::int32_t i = 1; i < count; ++i) {
        const std::uint8_t next = units[pos + i];
        if ((next & 0xC0) != 0x80) {
            code = kIllFormed;
            return 1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        code = kIllFormed;
        return 1;
    }
    code = value;
    return count;
}

bool BreakUnitReader::Next(BreakUnit& unit) {
    if (pos_ >= length_)
        return false;
    std::uint32_t code;
    std::int32_t step = DecodeCharacter(units_, pos_, length_, code);
    unit = BreakUnit();
    unit.start = pos_;
    unit.end = pos_ + step;
    unit.code = code;
    std::uint8_t columns;
    if (code == kIllFormed) {
        unit.lineClass = LC::AL;
        columns = 1;
    } else if (code == '\t' || code == ' ') {
        unit.lineClass = LC::SP;
        unit.blank = true;
        columns = 1;
    } else {
        const std::uint8_t entry = UnicodeEntry(code);
        const LineClass raw = static_cast<LineClass>(entry & 0x3F);
        const ColumnKind kind = static_cast<ColumnKind>(entry >> 6);
        columns = kind == ColumnKind::Ambiguous ? (wideText_ ? 2 : 1)
                                                 : static_cast<std::uint8_t>(kind);
        unit.wideForm = kind == ColumnKind::Two || (code >= 0xFF61 && code <= 0xFFEE);
        if (raw == LC::CM || raw == LC::ZWJ) {
            // A mark with nothing to belong to is a letter of its own.
            unit.lineClass = LC::AL;
            unit.endsWithJoiner = raw == LC::ZWJ;
        } else if (code == 0x201C || code == 0x201D) {
            // Japanese typesetting sets these double quotes as brackets: no
            // line ends with the opening one or starts with the closing one.
            unit.lineClass = code == 0x201C ? LC::OP : LC::CL;
        } else {
            unit.lineClass = Resolve(raw);
        }
    }
    // Marks and joiners that follow belong to this unit, unless it is a blank
    // or a zero-width space.
    if (unit.lineClass != LC::SP && unit.lineClass != LC::ZW) {
        while (unit.end < length_ && (units_[unit.end] >= 0xCC || units_[unit.end] < 0x20 ||
                                      units_[unit.end] == 0x7F)) {
            std::uint32_t next;
            const std::int32_t nextStep = DecodeCharacter(units_, unit.end, length_, next);
            if (next == kIllFormed)
                break;
            const std::uint8_t entry = UnicodeEntry(next);
            const LineClass raw = static_cast<LineClass>(entry & 0x3F);
            if (raw != LC::CM && raw != LC::ZWJ)
                break;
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
    if (havePrevious_ && (previous_.endsWithJoiner ||
                          (unit.lineClass == LC::EM && previous_.lineClass == LC::EB))) {
        unit.columns = 0;
        unit.narrow = previous_.narrow;
    }
    pos_ = unit.end;
    previous_ = unit;
    havePrevious_ = true;
    return true;
}

bool BreakRules::Allows(const BreakUnit& next, const BreakUnit* after) const {
    const LineClass x = last_;
    const LineClass y = next.lineClass;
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
        return x == LC::SP && after != nullptr && after->lineClass == LC::NU;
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
        (y == LC::NU || (IsAny(y, LC::OP, LC::HY) && after != nullptr && after->lineClass == LC::NU)))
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

bool BreakRules::BreakBefore(const BreakUnit& next, const BreakUnit* after) {
    const bool allowed = started_ && Allows(next, after);
    started_ = true;
    const LineClass y = next.lineClass;
    beforeLast_ = last_;
    last_ = y;
    if (y != LC::SP)
        lastNonBlank_ = y;
    lastEndsWithJoiner_ = next.endsWithJoiner;
    lastWideForm_ = next.wideForm;
    lastPictographic_ = next.code >= 0x1F000 && IsUnassignedPictographic(next.code);
    regionalRun_ = y == LC::RI ? regionalRun_ + 1 : 0;
    if (y == LC::NU) {
        number_ = Number::Digits;
    } else if (number_ == Number::Digits && IsAny(y, LC::SY, LC::IS)) {
        number_ = Number::Digits;
    } else if (number_ == Number::Digits && IsAny(y, LC::CL, LC::CP)) {
        number_ = Number::Closed;
    } else {
        number_ = Number::None;
    }
    return allowed;
}

std::vector<std::int32_t> LineBreakOpportunities(const std::uint8_t* units, std::int32_t length) {
    std::vector<std::int32_t> breaks;
    BreakUnitReader reader(units, length, false);
    BreakRules rules;
    BreakUnit unit;
    BreakUnit following;
    bool have = reader.Next(unit);
    while (have) {
        const bool haveFollowing = reader.Next(following);
        if (rules.BreakBefore(unit, haveFollowing ? &following : nullptr))
            breaks.push_back(unit.start);
        unit = following;
        have = haveFollowing;
    }
    return breaks;
}

}  // namespace Quillory
