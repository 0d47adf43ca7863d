#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/raw_string.h"

namespace Quillory {

// One row of the kana table as it is stored in the program: NUL-padded UTF-8.
struct KanaRecord {
    char KatakanaForm[4];
    char HiraganaForm[4];
    char HalfWidthForm[7];  // one or two half-width characters
};

// Ended by a record whose first byte is 0; rows past kMaxKanaRows are not read.
extern const KanaRecord KanaTable[];
constexpr std::size_t kMaxKanaRows = 100;

struct KanaRow {
    RawLayer::RawString KatakanaForm;
    RawLayer::RawString HiraganaForm;
    RawLayer::RawString HalfWidthForm;
};

// The column a kana lookup searches.
enum class KanaColumn : std::uint8_t {
    KatakanaForm = 0,
    HiraganaForm = 1,
    HalfWidthForm = 2,
};

// The table as strings, in table order; built on first use and kept for the
// life of the process.
const std::vector<KanaRow>& KanaRows();

const RawLayer::RawString& KanaForm(const KanaRow& row, KanaColumn column);

}  // namespace Quillory
