#include "transform/line_breaks.h"

#include <algorithm>

#include "transform/unicode_table_ascii.h"

namespace Quillory {

namespace {

using LC = LineClass;

constexpr std::uint32_t kIllFormed = kIllFormedCode;

// The table's classes that the rules leave to the implementation, resolved:
// AI, SG and XX as letters, CJ as NS (no line starts with small kana or the
// prolonged sound mark), and line-end classes (which a paragraph no longer
// holds but for a stray form feed or NEL) as letters.
constexpr LineClass Resolve(LineClass raw) {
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

constexpr bool IsAny(LineClass c, LineClass a, LineClass b) {
    return c == a || c == b;
}
constexpr bool IsAny(LineClass c, LineClass a, LineClass b, LineClass d) {
    return c == a || c == b || c == d;
}
constexpr bool IsLetter(LineClass c) {
    return IsAny(c, LC::AL, LC::HL);
}
constexpr bool IsHangul(LineClass c) {
    return c == LC::JL || c == LC::JV || c == LC::JT || c == LC::H2 || c == LC::H3;
}

}  // namespace

namespace {

// The class a unit that starts with `code` has; `raw` is the table's.
constexpr LineClass StartClass(std::uint32_t code, LineClass raw) {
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

constexpr CharacterFacts FactsOfEntry(std::uint32_t code, std::uint8_t entry, bool wideText) {
    const LineClass raw = static_cast<LineClass>(entry & 0x3F);
    const ColumnKind kind = static_cast<ColumnKind>(entry >> 6);
    const LineClass lineClass = StartClass(code, raw);
    const std::uint32_t columns = lineClass == LC::SP                ? 1
                                  : kind == ColumnKind::Ambiguous ? (wideText ? 2 : 1)
                                                                  : static_cast<std::uint32_t>(kind);
    return MakeFacts(lineClass, columns,
                     ((raw == LC::CM || raw == LC::ZWJ) ? kBelongs : 0) |
                         (raw == LC::ZWJ ? kJoiner : 0) | (kind == ColumnKind::Two ? kWideForm : 0));
}

constexpr AsciiFacts MakeAsciiFacts() {
    AsciiFacts facts{};
    for (std::uint32_t code = 0; code < 128; ++code)
        facts[code] = FactsOfEntry(code, UnicodeTableData::kAsciiEntries[code], false);
    return facts;
}

}  // namespace

// Made by the compiler: a run that breaks no line pays nothing for them.
constexpr AsciiFacts kAsciiFacts = MakeAsciiFacts();

namespace {

// The facts of a character that is no ASCII. The double quotes are
// brackets (StartClass); the half-width forms break as the wide ones; and
// the C1 controls are marks that attach to nothing: only C0 controls, DEL
// and characters from U+0300 attach (MayAttach).
CharacterFacts FactsOfCode(std::uint32_t code, bool wideText) {
    CharacterFacts facts = FactsOfEntry(code, UnicodeEntry(code), wideText);
    if (code - 0xFF61u <= 0xFFEEu - 0xFF61u)
        facts = static_cast<CharacterFacts>(facts | kWideForm);
    if (code < 0x300)
        facts = static_cast<CharacterFacts>(facts & ~kBelongs);
    return facts;
}

// The Unicode table's two stages, with facts in place of its entries: the
// blocks that hold a character FactsOfCode corrects are blocks of their own.
struct FactsTable {
    std::vector<std::uint16_t> blockOf;
    std::vector<CharacterFacts> facts[2];

    FactsTable() {
        using namespace UnicodeTableData;
        constexpr std::uint32_t kBlock = 1u << kBlockShift;
        const std::uint32_t blockCount = (0x10FFFFu >> kBlockShift) + 1;
        blockOf.assign(kStage1, kStage1 + blockCount);
        std::uint32_t stored = 0;
        for (std::uint16_t block : blockOf)
            stored = std::max<std::uint32_t>(stored, block + 1u);
        for (int wide = 0; wide < 2; ++wide) {
            facts[wide].resize(static_cast<std::size_t>(stored) * kBlock);
            for (std::size_t i = 0; i < facts[wide].size(); ++i)
                facts[wide][i] = FactsOfEntry(0x80, kStage2[i], wide != 0);
        }
        for (std::uint32_t first : {0x80u, 0x100u, 0x180u, 0x200u, 0x280u, 0x2000u, 0xFF00u, 0xFF80u}) {
            blockOf[first >> kBlockShift] = static_cast<std::uint16_t>(stored++);
            for (int wide = 0; wide < 2; ++wide) {
                for (std::uint32_t code = first; code < first + kBlock; ++code)
                    facts[wide].push_back(FactsOfCode(code, wide != 0));
            }
        }
    }
};

}  // namespace

BlockFacts FactsOfBlocks(bool wideText) {
    static const FactsTable kTable;
    return {kTable.blockOf.data(), kTable.facts[wideText ? 1 : 0].data()};
}

LineClass UnitClassAt(const std::uint8_t* units, std::int32_t pos, std::int32_t length) {
    std::uint32_t code;
    DecodeCharacter(units, pos, length, code);
    if (code == kIllFormed)
        return LC::AL;
    if (code < 0x80)
        return AsciiLineClass(static_cast<std::uint8_t>(code));
    return StartClass(code, LineClassOf(code));
}

std::int32_t BreakUnitReader::ReadRarely(std::int32_t pos, std::uint32_t& code,
                                         CharacterFacts& facts) const {
    const std::int32_t step = DecodeCharacter(units_, pos, length_, code);
    facts = code == kIllFormed ? MakeFacts(LC::AL, 1, 0) : FactsOf(code);
    return step;
}

bool BreakRules::Allows(const BreakUnit& next, const std::uint8_t* units,
                        std::int32_t length) const {
    return Decide(next, units, length);
}

constexpr bool BreakRules::Decide(const BreakUnit& next, const std::uint8_t* units,
                                  std::int32_t length) const {
    // The class of the unit after next, read only for the rules that need it.
    const auto nextIsNumber = [&] {
        return next.end < length && UnitClassAt(units, next.end, length) == LC::NU;
    };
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

constexpr BreakRules::DecisionTable BreakRules::MakeDecisions() {
    DecisionTable decisions{};
    for (int i = 0; i < kLineClassCount; ++i) {
        for (int j = 0; j < kLineClassCount; ++j) {
            const LineClass x = static_cast<LineClass>(i);
            const LineClass y = static_cast<LineClass>(j);
            BreakUnit next;
            next.lineClass = y;
            // Without a blank in front, the unit before next is the last one
            // that is no blank. These rules look further back or ahead: the
            // width of brackets (LB30), numbers (LB25), flags (LB30a) and
            // emoji modifiers (LB30b). BreakBefore asks Allows itself after a
            // joiner, a Hebrew letter before the last unit (LB21a), and in a number.
            const bool depends = x == LC::CP ||
                                 (IsAny(x, LC::PR, LC::PO) && IsAny(y, LC::OP, LC::HY)) ||
                                 (IsAny(x, LC::AL, LC::HL, LC::NU) && y == LC::OP) ||
                                 (x == LC::RI && y == LC::RI) || y == LC::EM;
            BreakRules rules;
            rules.last_ = x;
            rules.lastNonBlank_ = x;
            rules.number_ = x == LC::NU ? Number::Digits : Number::None;
            decisions[0][i][j] = depends || x == LC::SP ? kDepends : rules.Decide(next, nullptr, 0);
            // After a blank: only a decimal point looks ahead, for a digit.
            rules.last_ = LC::SP;
            rules.number_ = Number::None;
            decisions[1][i][j] = y == LC::IS || x == LC::SP ? kDepends : rules.Decide(next, nullptr, 0);
        }
    }
    return decisions;
}

constexpr BreakRules::DecisionTable BreakRules::kDecisions = MakeDecisions();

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
