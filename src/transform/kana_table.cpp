#include "transform/kana_table.h"

#include <cstddef>

namespace Quillory {

// Katakana, hiragana, half-width. Katakana in code-point order, each with the
// hiragana 0x60 below it; voiced and semi-voiced letters are their unvoiced
// letter plus a half-width voicing mark.
const KanaRecord KanaTable[] = {
    {"ァ", "ぁ", "ｧ"},   // U+30A1
    {"ア", "あ", "ｱ"},   // U+30A2
    {"ィ", "ぃ", "ｨ"},   // U+30A3
    {"イ", "い", "ｲ"},   // U+30A4
    {"ゥ", "ぅ", "ｩ"},   // U+30A5
    {"ウ", "う", "ｳ"},   // U+30A6
    {"ェ", "ぇ", "ｪ"},   // U+30A7
    {"エ", "え", "ｴ"},   // U+30A8
    {"ォ", "ぉ", "ｫ"},   // U+30A9
    {"オ", "お", "ｵ"},   // U+30AA
    {"カ", "か", "ｶ"},   // U+30AB
    {"ガ", "が", "ｶﾞ"},  // U+30AC
    {"キ", "き", "ｷ"},   // U+30AD
    {"ギ", "ぎ", "ｷﾞ"},  // U+30AE
    {"ク", "く", "ｸ"},   // U+30AF
    {"グ", "ぐ", "ｸﾞ"},  // U+30B0
    {"ケ", "け", "ｹ"},   // U+30B1
    {"ゲ", "げ", "ｹﾞ"},  // U+30B2
    {"コ", "こ", "ｺ"},   // U+30B3
    {"ゴ", "ご", "ｺﾞ"},  // U+30B4
    {"サ", "さ", "ｻ"},   // U+30B5
    {"ザ", "ざ", "ｻﾞ"},  // U+30B6
    {"シ", "し", "ｼ"},   // U+30B7
    {"ジ", "じ", "ｼﾞ"},  // U+30B8
    {"ス", "す", "ｽ"},   // U+30B9
    {"ズ", "ず", "ｽﾞ"},  // U+30BA
    {"セ", "せ", "ｾ"},   // U+30BB
    {"ゼ", "ぜ", "ｾﾞ"},  // U+30BC
    {"ソ", "そ", "ｿ"},   // U+30BD
    {"ゾ", "ぞ", "ｿﾞ"},  // U+30BE
    {"タ", "た", "ﾀ"},   // U+30BF
    {"ダ", "だ", "ﾀﾞ"},  // U+30C0
    {"チ", "ち", "ﾁ"},   // U+30C1
    {"ヂ", "ぢ", "ﾁﾞ"},  // U+30C2
    {"ッ", "っ", "ｯ"},   // U+30C3
    {"ツ", "つ", "ﾂ"},   // U+30C4
    {"ヅ", "づ", "ﾂﾞ"},  // U+30C5
    {"テ", "て", "ﾃ"},   // U+30C6
    {"デ", "で", "ﾃﾞ"},  // U+30C7
    {"ト", "と", "ﾄ"},   // U+30C8
    {"ド", "ど", "ﾄﾞ"},  // U+30C9
    {"ナ", "な", "ﾅ"},   // U+30CA
    {"ニ", "に", "ﾆ"},   // U+30CB
    {"ヌ", "ぬ", "ﾇ"},   // U+30CC
    {"ネ", "ね", "ﾈ"},   // U+30CD
    {"ノ", "の", "ﾉ"},   // U+30CE
    {"ハ", "は", "ﾊ"},   // U+30CF
    {"バ", "ば", "ﾊﾞ"},  // U+30D0
    {"パ", "ぱ", "ﾊﾟ"},  // U+30D1
    {"ヒ", "ひ", "ﾋ"},   // U+30D2
    {"ビ", "び", "ﾋﾞ"},  // U+30D3
    {"ピ", "ぴ", "ﾋﾟ"},  // U+30D4
    {"フ", "ふ", "ﾌ"},   // U+30D5
    {"ブ", "ぶ", "ﾌﾞ"},  // U+30D6
    {"プ", "ぷ", "ﾌﾟ"},  // U+30D7
    {"ヘ", "へ", "ﾍ"},   // U+30D8
    {"ベ", "べ", "ﾍﾞ"},  // U+30D9
    {"ペ", "ぺ", "ﾍﾟ"},  // U+30DA
    {"ホ", "ほ", "ﾎ"},   // U+30DB
    {"ボ", "ぼ", "ﾎﾞ"},  // U+30DC
    {"ポ", "ぽ", "ﾎﾟ"},  // U+30DD
    {"マ", "ま", "ﾏ"},   // U+30DE
    {"ミ", "み", "ﾐ"},   // U+30DF
    {"ム", "む", "ﾑ"},   // U+30E0
    {"メ", "め", "ﾒ"},   // U+30E1
    {"モ", "も", "ﾓ"},   // U+30E2
    {"ャ", "ゃ", "ｬ"},   // U+30E3
    {"ヤ", "や", "ﾔ"},   // U+30E4
    {"ュ", "ゅ", "ｭ"},   // U+30E5
    {"ユ", "ゆ", "ﾕ"},   // U+30E6
    {"ョ", "ょ", "ｮ"},   // U+30E7
    {"ヨ", "よ", "ﾖ"},   // U+30E8
    {"ラ", "ら", "ﾗ"},   // U+30E9
    {"リ", "り", "ﾘ"},   // U+30EA
    {"ル", "る", "ﾙ"},   // U+30EB
    {"レ", "れ", "ﾚ"},   // U+30EC
    {"ロ", "ろ", "ﾛ"},   // U+30ED
    // ヮ ヰ ヱ ヵ ヶ have no half-width letter of their own and borrow one;
    // the half-width search skips their rows.
    {"ヮ", "ゎ", "ﾜ"},   // U+30EE
    {"ワ", "わ", "ﾜ"},   // U+30EF
    {"ヰ", "ゐ", "ｲ"},   // U+30F0
    {"ヱ", "ゑ", "ｴ"},   // U+30F1
    {"ヲ", "を", "ｦ"},   // U+30F2
    {"ン", "ん", "ﾝ"},   // U+30F3
    {"ヴ", "ゔ", "ｳﾞ"},  // U+30F4
    {"ヵ", "ゕ", "ｶ"},   // U+30F5
    {"ヶ", "ゖ", "ｹ"},   // U+30F6
    // No hiragana of their own: the hiragana column keeps the katakana.
    {"ヷ", "ヷ", "ﾜﾞ"},  // U+30F7
    {"ヸ", "ヸ", "ｲﾞ"},  // U+30F8
    {"ヹ", "ヹ", "ｴﾞ"},  // U+30F9
    {"ヺ", "ヺ", "ｦﾞ"},  // U+30FA
    // Punctuation, the same character in both full-width columns.
    {"・", "・", "･"},  // U+30FB
    {"ー", "ー", "ｰ"},  // U+30FC
    {"「", "「", "｢"},  // U+300C
    {"」", "」", "｣"},  // U+300D
    {"、", "、", "､"},  // U+3001
    {"。", "。", "｡"},  // U+3002
    {"゛", "゛", "ﾞ"},  // U+309B
    {"゜", "゜", "ﾟ"},  // U+309C
    {"", "", ""},
};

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
