#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/raw_string.h"
#include "transform/kana_records.h"

namespace Quillory {

// Rows of KanaTable past kMaxKanaRows are not read.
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
