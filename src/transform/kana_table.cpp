#include "transform/kana_table.h"

#include <cstddef>

namespace Quillory {

namespace {

// A field may fill its record without a NUL.
RawLayer::RawString FieldString(const char* field, std::size_t size) {
    std::size_t length = 0;
    while (length < size && field[length] != 0)
        ++length;
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Utf8, field,
                                          static_cast<std::int32_t>(length));
}

}  // namespace

const std::vector<KanaRow>& KanaRows() {
    static const std::vector<KanaRow> rows = [] {
        std::vector<KanaRow> built;
        built.reserve(kMaxKanaRows);
        for (const KanaRecord* record = KanaTable;
             record->KatakanaForm[0] != 0 && built.size() < kMaxKanaRows; ++record) {
            built.push_back(
                KanaRow{FieldString(record->KatakanaForm, sizeof(record->KatakanaForm)),
                        FieldString(record->HiraganaForm, sizeof(record->HiraganaForm)),
                        FieldString(record->HalfWidthForm, sizeof(record->HalfWidthForm))});
        }
        return built;
    }();
    return rows;
}

const RawLayer::RawString& KanaForm(const KanaRow& row, KanaColumn column) {
    switch (column) {
        case KanaColumn::KatakanaForm:
            return row.KatakanaForm;
        case KanaColumn::HiraganaForm:
            return row.HiraganaForm;
        case KanaColumn::HalfWidthForm:
            break;
    }
    return row.HalfWidthForm;
}

}  // namespace Quillory
