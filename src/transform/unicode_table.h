#pragma once

#include <cstdint>

namespace Quillory {

// Line_Break classes in the order the table generator numbers them
// (scripts/make-unicode-table.py). SA never occurs: the table resolves it.
enum class LineClass : std::uint8_t {
    BK, CR, LF, CM, NL, SG, WJ, ZW, GL, SP, ZWJ, B2, BA, BB, HY, CB, CL, CP, EX, IN, NS, OP,
    QU, IS, NU, PO, PR, SY, AI, AL, CJ, EB, EM, H2, H3, HL, ID, JL, JV, JT, RI, SA, XX,
};
constexpr int kLineClassCount = static_cast<int>(LineClass::XX) + 1;

// How many columns a character takes.
enum class ColumnKind : std::uint8_t {
    Zero = 0,       // combining marks and format characters
    One = 1,
    Two = 2,        // East Asian Wide and Fullwidth
    Ambiguous = 3,  // East Asian Ambiguous and no letter: two beside wide text, else one
};

struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

namespace UnicodeTableData {
extern const char kUnicodeVersion[];
extern const std::uint16_t kStage1[];
extern const std::uint8_t kStage2[];
extern const CodeRange kUnassignedPictographic[];
extern const int kUnassignedPictographicCount;
constexpr std::uint32_t kBlockShift = 7;
}  // namespace UnicodeTableData

inline std::uint8_t UnicodeEntry(std::uint32_t code) {
    using namespace UnicodeTableData;
    if (code > 0x10FFFF)
        code = 0xFFFD;
    const std::uint32_t block = kStage1[code >> kBlockShift];
    return kStage2[(block << kBlockShift) | (code & ((1u << kBlockShift) - 1))];
}

inline LineClass LineClassOf(std::uint32_t code) {
    return static_cast<LineClass>(UnicodeEntry(code) & 0x3F);
}

inline ColumnKind ColumnKindOf(std::uint32_t code) {
    return static_cast<ColumnKind>(UnicodeEntry(code) >> 6);
}

// An unassigned code point that Unicode keeps for pictographs (they join an
// emoji modifier as an emoji base does).
inline bool IsUnassignedPictographic(std::uint32_t code) {
    using namespace UnicodeTableData;
    for (int i = 0; i < kUnassignedPictographicCount; ++i) {
        if (code >= kUnassignedPictographic[i].first && code <= kUnassignedPictographic[i].last)
            return true;
    }
    return false;
}

// The Unicode version the table was made from.
inline const char* UnicodeTableVersion() {
    return UnicodeTableData::kUnicodeVersion;
}

}  // namespace Quillory
