#include "unit/platform/code_page_fixture.h"

#include <cstdio>
#include <sstream>

#include "platform/code_page.h"

namespace CodePageFixture {

namespace {

using Platform::ConvertError;
using Platform::ConvertResult;

std::string ErrorName(ConvertError e) {
    switch (e) {
        case ConvertError::None:
            return "!None";
        case ConvertError::InsufficientBuffer:
            return "!InsufficientBuffer";
        case ConvertError::InvalidParameter:
            return "!InvalidParameter";
        case ConvertError::UnsupportedCodePage:
            return "!UnsupportedCodePage";
    }
    return "!Unknown";
}

std::string Hex(unsigned v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

std::string BytesKey(const std::string& bytes) {
    std::string key;
    for (unsigned char b : bytes) {
        key += Hex(b, 2);
    }
    return key;
}

std::string UnitsKey(const std::u16string& units) {
    std::string key;
    for (char16_t u : units) {
        if (!key.empty()) {
            key += '.';
        }
        key += Hex(u, 4);
    }
    return key;
}

// The size query, then the conversion into exactly that much room.
std::string ToWide(unsigned codePage, const std::string& bytes) {
    const ConvertResult size =
        Platform::ConvertToWide(codePage, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size.error != ConvertError::None) {
        return ErrorName(size.error);
    }
    std::u16string out(static_cast<std::size_t>(size.count), u'\0');
    const ConvertResult r = Platform::ConvertToWide(
        codePage, bytes.data(), static_cast<int>(bytes.size()), out.data(), size.count);
    if (r.error != ConvertError::None) {
        return ErrorName(r.error);
    }
    if (r.count != size.count) {
        return "!SizeMismatch";
    }
    return out.empty() ? "empty" : UnitsKey(out);
}

std::string FromWide(unsigned codePage, const std::u16string& units) {
    const ConvertResult size = Platform::ConvertFromWide(
        codePage, units.data(), static_cast<int>(units.size()), nullptr, 0);
    if (size.error != ConvertError::None) {
        return ErrorName(size.error);
    }
    std::string out(static_cast<std::size_t>(size.count), '\0');
    const ConvertResult r = Platform::ConvertFromWide(
        codePage, units.data(), static_cast<int>(units.size()), out.data(), size.count);
    if (r.error != ConvertError::None) {
        return ErrorName(r.error);
    }
    if (r.count != size.count) {
        return "!SizeMismatch";
    }
    return out.empty() ? "empty" : BytesKey(out);
}

std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned v = 0;
        std::sscanf(p, "%2x", &v);
        bytes += static_cast<char>(v);
        p += 2;
    }
    return bytes;
}

bool IsLead932(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Byte strings whose UTF-8 decoding is ill-formed or lies at an edge.
// clang-format off
const char* const kUtf8Inputs[] = {
    "41", "00", "410042", "7F", "C280", "DFBF", "E0A080", "EFBFBF", "F0908080", "F48FBFBF",
    "C3A9", "E38182", "F09F9880", "EFBBBF41", "EFBFBD", "EFBFBE",
    // overlong forms
    "C080", "C1BF", "E08080", "E09FBF", "F0808080", "F08FBFBF", "F880808080",
    "FC8080808080",
    // surrogates encoded as UTF-8, alone and paired
    "EDA080", "EDBFBF", "ED9FBF", "EE8080", "EDA0BDEDB880",
    // beyond U+10FFFF and bytes that never occur
    "F4908080", "F7BFBFBF", "F5", "F8", "FB", "FC", "FD", "FE", "FF", "FEFF",
    // lone and surplus continuation bytes
    "80", "BF", "8080", "41804142", "C3A9A9",
    // sequences cut short, at the end and before other text
    "C3", "E3", "E381", "F0", "F09F", "F09F98", "C341", "E38141", "F09F9841", "C3C3A9",
    "E3E38182", "F09FE38182", "E380", "ED", "EDA0", "F4", "F490", "E0", "E09F", "F08F",
    "C0", "C1", "C141", "E0804141", "F4808041",
    "41E3818242C3", "E38182FFE38182", "8041C3", "E341", "F09F41", "F041", "F0414243", "E34142",
    "C300", "E300", "E38100", "F0908000",
};

const char16_t* const kWideInputs[] = {
    u"A", u"\u00e9", u"\u3042", u"\U0001F600", u"\uFEFF", u"\uFFFE", u"\uFFFF",
    u"\U0010FFFF",
};

// Wide inputs with lone surrogates, which no string literal can hold.
const std::u16string kSurrogateInputs[] = {
    {0xD800}, {0xDC00}, {0xDBFF}, {0xDFFF}, {0xD800, 0x0041}, {0x0041, 0xD800},
    {0xDC00, 0xD800}, {0xD800, 0xD800, 0xDC00}, {0xD83D, 0xDE00, 0xDE00},
    {0x0041, 0xDC00, 0x0042}, {0xD800, 0x0000},
};

// Shift_JIS bytes in context: a lead byte before the end, before NUL, and the like.
const char* const kShiftJisInputs[] = {
    "82A0815C5C7E", "8141", "81", "4181", "818141", "810041", "8120", "817F41", "81FD41",
    "A0FDFEFF80", "F040F9FC", "FA55FC4B", "8790", "ED40EEFC",
};

// UTF-7 as text, with forms that a strict decoder would refuse.
const char* const kUtf7Inputs[] = {
    "Hi Mom -+Jjo--!", "+ZeVnLIqe-", "A+ImIDkQ.", "+-", "+", "+-+-", "1 +- 1", "+AGEAYgBj",
    "+AGE", "+AG", "+A", "+AGE-x", "+AGEx", "+2D3eAA-", "+2D0-", "+3gA-", "+!", "+~",
    "~\\!\"#$%&*;<=>@[]^_`{|}", "a\tb\r\nc", "\x80", "+AGE\x80", "+///-", "+////-",
    "+AAA-", "+AAAA-", "+ZeVnLIqe", "+ZeVnLIqeZ-",
    // bits left over from one shifted run, and what happens to them later
    "+AGE\x80+AGE-", "+AGE\x80\x41", "+AGEAYQ\x80-", "+AGE!+AGE-", "+AGE+-", "+AGE++",
    "+AG-+AGE-", "+AGE.+AGE-",
};

const char16_t* const kUtf7WideInputs[] = {
    u"Hi Mom -\u263a-!", u"+", u"1 + 1 = 2", u"~\\!\"#$%&*;<=>@[]^_`{|}", u"A\u00e9B",
    u"\u65e5\u672c\u8a9e", u"\U0001F600", u"a\tb\r\nc", u"\u00e9-", u"\u00e9a", u"\u00e9.",
    u"\u00e9\u00e9\u00e9\u00e9", u"'(),-./:?", u" ", u"\0A",
};

const char* const kEucJpInputs[] = {
    "A4A2", "5C7E", "8EB1", "8FB0A1", "ADA1", "F9A1", "FCFE", "A1C1", "A1DD", "A2CC",
    "A4", "8E", "8FB0", "FFFE", "A1", "A4A241",
};

const char16_t* const kEucJpWideInputs[] = {
    u"\u3042\\~", u"\uff71", u"\u2460", u"\u2170", u"\u7e8a", u"\uff5e", u"\u301c",
    u"\u2212", u"\uff0d", u"\u00a5", u"\u00ac", u"\uffe2", u"\u4e02", u"\ue000",
};
// clang-format on

}  // namespace

std::vector<Row> Compute() {
    std::vector<Row> rows;
    {
        Row single{"mb 932 single", {}};
        for (unsigned b = 0; b < 256; ++b) {
            single.entries.push_back(ToWide(932, std::string(1, static_cast<char>(b))));
        }
        rows.push_back(single);
    }
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (!IsLead932(lead)) {
            continue;
        }
        Row row{"mb 932 lead " + Hex(lead, 2), {}};
        for (unsigned trail = 0; trail < 256; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            row.entries.push_back(ToWide(932, std::string(pair, 2)));
        }
        rows.push_back(row);
    }
    for (unsigned high = 0; high < 256; ++high) {
        Row row{"wc 932 row " + Hex(high, 2), {}};
        for (unsigned low = 0; low < 256; ++low) {
            row.entries.push_back(
                FromWide(932, std::u16string(1, static_cast<char16_t>(high << 8 | low))));
        }
        rows.push_back(row);
    }
    auto mb = [&rows](unsigned cp, const std::string& bytes) {
        rows.push_back({"mb " + std::to_string(cp) + " " + BytesKey(bytes), {ToWide(cp, bytes)}});
    };
    auto wc = [&rows](unsigned cp, const std::u16string& units) {
        rows.push_back({"wc " + std::to_string(cp) + " " + UnitsKey(units), {FromWide(cp, units)}});
    };
    for (const char* hex : kShiftJisInputs) {
        mb(932, FromHex(hex));
    }
    for (const char* hex : kUtf8Inputs) {
        mb(65001, FromHex(hex));
    }
    for (const char16_t* text : kWideInputs) {
        wc(65001, text);
        wc(932, text);
    }
    for (const auto& units : kSurrogateInputs) {
        wc(65001, units);
        wc(932, units);
        wc(65000, units);
    }
    for (const char* text : kUtf7Inputs) {
        mb(65000, text);
    }
    for (const char16_t* text : kUtf7WideInputs) {
        wc(65000, text[0] == 0 ? std::u16string(text, 2) : std::u16string(text));
    }
    for (const char* hex : kEucJpInputs) {
        mb(51932, FromHex(hex));
    }
    for (const char16_t* text : kEucJpWideInputs) {
        wc(51932, text);
    }
    return rows;
}

std::string Format(const std::vector<Row>& rows) {
    std::string text =
        "# Code-page conversions as the Windows build gives them; written by\n"
        "# code_page_fixture_writer, read by platform_tests.\n";
    for (const Row& row : rows) {
        text += row.key + " =";
        for (std::size_t i = 0; i < row.entries.size();) {
            std::size_t n = 1;
            while (i + n < row.entries.size() && row.entries[i + n] == row.entries[i]) {
                ++n;
            }
            text += ' ';
            text += row.entries[i];
            if (n >= 3) {
                text += '*' + std::to_string(n);
            } else {
                n = 1;
            }
            i += n;
        }
        text += '\n';
    }
    return text;
}

std::vector<Row> Parse(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t eq = line.find(" =");
        if (eq == std::string::npos) {
            continue;
        }
        Row row{line.substr(0, eq), {}};
        std::istringstream entries(line.substr(eq + 2));
        std::string entry;
        while (entries >> entry) {
            const std::size_t star = entry.find('*');
            if (star == std::string::npos) {
                row.entries.push_back(entry);
                continue;
            }
            const unsigned long n = std::stoul(entry.substr(star + 1));
            row.entries.insert(row.entries.end(), n, entry.substr(0, star));
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace CodePageFixture
