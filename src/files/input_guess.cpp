#include "files/input_guess.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/line_file.h"
#include "platform/utf8_check.h"

namespace RawLayer {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kSs2 = 0x8E;
constexpr unsigned char kSs3 = 0x8F;

bool IsEucByte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

// A first byte of a JIS X 0208 pair that text holds: rows 9-12, 14-15 and
// 85-94 have no characters (row 13 has the NEC symbols of code page 932).
bool IsEucLead(unsigned char b) {
    return IsEucByte(b) && !(b >= 0xA9 && b <= 0xAC) && b != 0xAE && b != 0xAF && b < 0xF5;
}

bool IsKanaByte(unsigned char b) {
    return b >= 0xA1 && b <= 0xDF;
}

// The state an ISO-2022-JP escape sequence at bytes[i] switches to, with its length.
enum class JisMode { Ascii, Roman, Kana, DoubleByte, Invalid };

JisMode EscapeAt(std::string_view bytes, std::size_t i, std::size_t* length) {
    *length = 3;
    if (i + 2 >= bytes.size())
        return JisMode::Invalid;
    const char a = bytes[i + 1];
    const char b = bytes[i + 2];
    if (a == '$' && (b == 'B' || b == '@'))
        return JisMode::DoubleByte;
    if (a == '(' && b == 'B')
        return JisMode::Ascii;
    if (a == '(' && b == 'J')
        return JisMode::Roman;
    if (a == '(' && b == 'I')
        return JisMode::Kana;
    return JisMode::Invalid;
}

bool IsLineBreak(unsigned char b) {
    return b == '\r' || b == '\n';
}

// 7-bit bytes, at least one escape and every escape one of the five; in the
// double-byte set, pairs of 0x21-0x7E; in the kana set, 0x21-0x5F. Line
// breaks pass in any set.
bool IsIso2022Jp(std::string_view bytes) {
    JisMode mode = JisMode::Ascii;
    bool escaped = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80)
            return false;
        if (b == kEscape) {
            std::size_t length = 0;
            mode = EscapeAt(bytes, i, &length);
            if (mode == JisMode::Invalid)
                return false;
            escaped = true;
            i += length;
            continue;
        }
        if (IsLineBreak(b) || mode == JisMode::Ascii || mode == JisMode::Roman) {
            ++i;
            continue;
        }
        if (mode == JisMode::Kana) {
            if (b < 0x21 || b > 0x5F)
                return false;
            ++i;
            continue;
        }
        if (i + 1 >= bytes.size() || b < 0x21 || b > 0x7E)
            return false;
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        if (trail < 0x21 || trail > 0x7E)
            return false;
        i += 2;
    }
    return escaped;
}

// The length of the EUC-JP character at bytes[i], or 0 when none is there.
std::size_t EucCharacterAt(std::string_view bytes, std::size_t i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t left = bytes.size() - i;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    if (b < 0x80)
        return 1;
    if (b == kSs2)
        return left >= 2 && IsKanaByte(at(1)) ? 2 : 0;
    if (b == kSs3)
        return left >= 3 && IsEucByte(at(1)) && IsEucByte(at(2)) ? 3 : 0;
    if (IsEucLead(b))
        return left >= 2 && IsEucByte(at(1)) ? 2 : 0;
    return 0;
}

// *anyHigh: some character is not ASCII.
bool IsEucJp(std::string_view bytes, bool* anyHigh) {
    *anyHigh = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = EucCharacterAt(bytes, i);
        if (n == 0)
            return false;
        *anyHigh = *anyHigh || n > 1;
        i += n;
    }
    return true;
}

bool IsUtf8(std::string_view bytes) {
    return Platform::IsWellFormedUtf8(bytes.data(), bytes.size());
}

// Whether the program's own reader of text files gives valid UTF-8 back as
// it is: it takes bytes whose first one beyond 0x01-0x7E is a DEL for binary
// data, and refuses a line longer than it holds.
bool ReadsAsItIs(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x01 || b > 0x7E) {
            if (b == 0x7F)
                return false;
            break;
        }
    }
    if (bytes.size() <= static_cast<std::size_t>(kMaxLineBytes))
        return true;
    // Longer inputs: every stretch between line breaks well inside the limit
    // (near it, the reader decides).
    constexpr std::size_t kSafeLine = static_cast<std::size_t>(kMaxLineBytes) - 16;
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = bytes.find_first_of("\r\n", start);
        const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
        if (end - start > kSafeLine)
            return false;
        if (next == std::string_view::npos)
            return true;
        start = next + 1;
    }
}

// Shift_JIS as code page 932 has it. *eucLike tells whether the bytes read
// as EUC-JP would: some byte is a half-width katakana (as every EUC-JP pair
// of kana or first-level kanji reads), some pair is in the user-defined rows
// (lead 0xF0-0xF9, which text seldom holds), or no pair has a lead byte of
// the common rows (0x81-0x9F, symbols, kana and first-level kanji). 0x8E and
// 0x8F, EUC-JP's SS2 and SS3, count only for a text whose one pair is such
// (a lone 実 is likelier than a lone half-width kana in EUC-JP).
bool IsShiftJis(std::string_view bytes, bool* eucLike) {
    bool halfWidthKana = false;
    bool commonLead = false;
    bool userDefined = false;
    int pairs = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
        } else if (IsKanaByte(b)) {
            halfWidthKana = true;
            ++i;
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            if (i + 1 >= bytes.size())
                return false;
            const auto trail = static_cast<unsigned char>(bytes[i + 1]);
            if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
                return false;
            commonLead = commonLead || (b <= 0x9F && b != kSs2 && b != kSs3);
            ++pairs;
            userDefined = userDefined || (b >= 0xF0 && b <= 0xF9);
            i += 2;
        } else {
            return false;
        }
    }
    if (pairs == 1)
        commonLead = true;
    *eucLike = halfWidthKana || userDefined || !commonLead;
    return true;
}

// A JIS X 0208 row and cell (each 0x21-0x7E) as the two Shift_JIS bytes.
void AppendShiftJisPair(unsigned row, unsigned cell, std::string* out) {
    const unsigned lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned trail = cell + 0x7E;
    if (row & 1)
        trail = cell + (cell < 0x60 ? 0x1F : 0x20);
    out->push_back(static_cast<char>(lead));
    out->push_back(static_cast<char>(trail));
}

// Text gathered as Shift_JIS runs (code page 932 holds all of JIS X 0208 and
// the half-width kana), with the characters it lacks converted on their own.
class Utf8Builder {
public:
    Utf8Builder() : text_(RawEncoding::Utf8) {}
    std::string& Pending() { return pending_; }
    void AppendOther(const RawString& utf8) {
        Flush();
        text_.Append(utf8);
    }
    RawString Finish() {
        Flush();
        return text_;
    }

private:
    void Flush() {
        if (pending_.empty())
            return;
        const RawString run = RawString::FromUnits(RawEncoding::ShiftJis, pending_.data(),
                                                   static_cast<std::int32_t>(pending_.size()));
        text_.Append(run.AsEncoding(RawEncoding::Utf8));
        pending_.clear();
    }

    RawString text_;
    std::string pending_;
};

// A JIS X 0212 character (after SS3) through the system's EUC-JP converter;
// U+FFFD where it has none.
RawString SupplementaryCharacter(std::string_view bytes, std::size_t i) {
    const RawString euc = RawString::FromUnits(RawEncoding::EucJp, bytes.data() + i, 3);
    const RawString utf8 = euc.AsEncoding(RawEncoding::Utf8);
    return utf8.IsEmpty() ? RawString::FromCString("\xEF\xBF\xBD") : utf8;
}

RawString DecodeEucJp(std::string_view bytes) {
    Utf8Builder out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = EucCharacterAt(bytes, i);
        if (n == 1) {
            out.Pending().push_back(static_cast<char>(b));
        } else if (n == 2 && b == kSs2) {
            out.Pending().push_back(bytes[i + 1]);
        } else if (n == 2) {
            AppendShiftJisPair(b - 0x80u, static_cast<unsigned char>(bytes[i + 1]) - 0x80u,
                               &out.Pending());
        } else if (n == 3) {
            out.AppendOther(SupplementaryCharacter(bytes, i));
        } else {
            out.AppendOther(RawString::FromCString("\xEF\xBF\xBD"));
            i += 1;
            continue;
        }
        i += n;
    }
    return out.Finish();
}

RawString DecodeIso2022Jp(std::string_view bytes) {
    Utf8Builder out;
    JisMode mode = JisMode::Ascii;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == kEscape) {
            std::size_t length = 0;
            const JisMode next = EscapeAt(bytes, i, &length);
            if (next != JisMode::Invalid) {
                mode = next;
                i += length;
                continue;
            }
        }
        if (IsLineBreak(b) || mode == JisMode::Ascii || mode == JisMode::Roman) {
            out.Pending().push_back(static_cast<char>(b));
            ++i;
        } else if (mode == JisMode::Kana) {
            out.Pending().push_back(static_cast<char>(b | 0x80));
            ++i;
        } else if (i + 1 < bytes.size()) {
            AppendShiftJisPair(b, static_cast<unsigned char>(bytes[i + 1]), &out.Pending());
            i += 2;
        } else {
            ++i;
        }
    }
    return out.Finish();
}

bool HasMark(std::string_view bytes) {
    const auto starts = [&](const char* mark, std::size_t n) {
        return bytes.size() >= n && bytes.compare(0, n, mark, n) == 0;
    };
    return starts("\xEF\xBB\xBF", 3) || starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2);
}

}  // namespace

InputGuess GuessInputEncoding(std::string_view bytes) {
    InputGuess guess;
    // Marks, UTF-16 (its zero bytes) and binary data are the program's own guess.
    if (bytes.empty() || HasMark(bytes) || bytes.find('\0') != std::string_view::npos)
        return guess;
    if (IsIso2022Jp(bytes)) {
        guess.encoding = InputEncoding::Iso2022Jp;
        return guess;
    }
    if (IsUtf8(bytes)) {
        guess.plainUtf8 = ReadsAsItIs(bytes);
        return guess;
    }
    bool eucLike = false;
    const bool shiftJis = IsShiftJis(bytes, &eucLike);
    bool anyHigh = false;
    if (IsEucJp(bytes, &anyHigh) && anyHigh && (!shiftJis || eucLike)) {
        guess.encoding = InputEncoding::EucJp;
        return guess;
    }
    guess.explained = shiftJis;
    return guess;
}

RawString DecodeJapaneseInput(std::string_view bytes, InputEncoding encoding) {
    return encoding == InputEncoding::Iso2022Jp ? DecodeIso2022Jp(bytes) : DecodeEucJp(bytes);
}

}  // namespace RawLayer
