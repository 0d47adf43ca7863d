#include "transform/unicode_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/raw_text.h"
#include "transform/line_breaks.h"

namespace {

using Quillory::ColumnKind;
using Quillory::LineClass;

const std::string kFolder = "/usr/share/unicode/";
constexpr std::uint32_t kCodeCount = 0x110000;

const char* const kClassNames[] = {
    "BK", "CR", "LF", "CM", "NL", "SG", "WJ", "ZW", "GL", "SP", "ZWJ", "B2", "BA", "BB", "HY",
    "CB", "CL", "CP", "EX", "IN", "NS", "OP", "QU", "IS", "NU", "PO", "PR", "SY", "AI", "AL",
    "CJ", "EB", "EM", "H2", "H3", "HL", "ID", "JL", "JV", "JT", "RI", "SA", "XX",
};
static_assert(std::size(kClassNames) == Quillory::kLineClassCount);

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream file(path);
    if (!file)
        return false;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return true;
}

// A property file's values for every code point: its @missing lines, then its data lines.
bool ReadProperty(const std::string& name, const std::string& absent,
                  std::vector<std::string>& values) {
    std::vector<std::string> lines;
    if (!ReadLines(kFolder + name, lines))
        return false;
    values.assign(kCodeCount, absent);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::string line : lines) {
            const bool missing = line.rfind("# @missing:", 0) == 0;
            if (missing != (pass == 0))
                continue;
            if (missing)
                line = line.substr(11);
            const std::size_t hash = line.find('#');
            line = line.substr(0, hash);
            const std::size_t semicolon = line.find(';');
            if (semicolon == std::string::npos)
                continue;
            std::string range = line.substr(0, semicolon);
            std::string value = line.substr(semicolon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            const std::size_t dots = range.find("..");
            const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(range, nullptr, 16));
            const std::uint32_t last =
                dots == std::string::npos
                    ? first
                    : static_cast<std::uint32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
            for (std::uint32_t code = first; code <= last; ++code)
                values[code] = value;
        }
    }
    return true;
}

bool ReadCategories(std::vector<std::string>& values) {
    std::vector<std::string> lines;
    if (!ReadLines(kFolder + "UnicodeData.txt", lines))
        return false;
    values.assign(kCodeCount, "Cn");
    std::uint32_t rangeStart = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');)
            fields.push_back(field);
        if (fields.size() < 3)
            continue;
        const std::uint32_t code = static_cast<std::uint32_t>(std::stoul(fields[0], nullptr, 16));
        if (fields[1].find(", First>") != std::string::npos) {
            rangeStart = code;
            continue;
        }
        const std::uint32_t first =
            fields[1].find(", Last>") != std::string::npos ? rangeStart : code;
        for (std::uint32_t c = first; c <= code; ++c)
            values[c] = fields[2];
    }
    return true;
}

// Every code point's class and columns, against the files the table was made from.
TEST(UnicodeTable, MatchesTheCharacterDatabase) {
    std::vector<std::string> lineBreak, width, category, emojiLines;
    if (!ReadProperty("LineBreak.txt", "XX", lineBreak) ||
        !ReadProperty("EastAsianWidth.txt", "N", width) || !ReadCategories(category) ||
        !ReadLines(kFolder + "emoji/emoji-data.txt", emojiLines)) {
        GTEST_SKIP() << kFolder << " is not readable (Debian package unicode-data)";
    }
    std::ifstream versionFile(kFolder + "LineBreak.txt");
    std::string versionLine;
    std::getline(versionFile, versionLine);
    EXPECT_EQ(versionLine, std::string("# LineBreak-") + Quillory::UnicodeTableVersion() + ".txt");

    int wrong = 0;
    for (std::uint32_t code = 0; code < kCodeCount && wrong < 20; ++code) {
        std::string expectedClass = lineBreak[code];
        if (expectedClass == "SA")
            expectedClass = category[code] == "Mn" || category[code] == "Mc" ? "CM" : "AL";
        const std::string& gc = category[code];
        ColumnKind expectedKind = ColumnKind::One;
        if (gc == "Mn" || gc == "Me" || gc == "Cf")
            expectedKind = ColumnKind::Zero;
        else if (width[code] == "W" || width[code] == "F")
            expectedKind = ColumnKind::Two;
        else if (width[code] == "A" && gc[0] != 'L')
            expectedKind = ColumnKind::Ambiguous;
        const char* actualClass = kClassNames[static_cast<int>(Quillory::LineClassOf(code))];
        if (expectedClass != actualClass || expectedKind != Quillory::ColumnKindOf(code)) {
            ++wrong;
            ADD_FAILURE() << std::hex << "U+" << code << ": class " << actualClass << ", expected "
                          << expectedClass << "; columns "
                          << static_cast<int>(Quillory::ColumnKindOf(code)) << ", expected "
                          << static_cast<int>(expectedKind);
        }
    }
    std::vector<bool> extended(kCodeCount, false);
    for (const std::string& line : emojiLines) {
        if (line.empty() || line[0] == '#' || line.find("Extended_Pictographic") == std::string::npos)
            continue;
        const std::string range = line.substr(0, line.find(' '));
        const std::size_t dots = range.find("..");
        const auto first = static_cast<std::uint32_t>(std::stoul(range, nullptr, 16));
        const auto last = dots == std::string::npos
                              ? first
                              : static_cast<std::uint32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        for (std::uint32_t code = first; code <= last; ++code)
            extended[code] = true;
    }
    for (std::uint32_t code = 0; code < kCodeCount; ++code) {
        const bool expected = extended[code] && category[code] == "Cn";
        if (expected != Quillory::IsUnassignedPictographic(code)) {
            ADD_FAILURE() << std::hex << "U+" << code << " unassigned pictographic: " << !expected;
            break;
        }
    }
}

// The rules against the test file that comes with the database. Its rows
// with mandatory breaks are left out: a paragraph holds no line ends, and
// -mw reads the few characters that force one as letters. (The double quotes
// that -mw sets as brackets occur in no row.)
TEST(LineBreakRules, MatchTheDatabaseTestFile) {
    std::vector<std::string> lines;
    if (!ReadLines(kFolder + "auxiliary/LineBreakTest.txt", lines))
        GTEST_SKIP() << kFolder << "auxiliary is not readable (Debian package unicode-data)";
    int checked = 0;
    int failures = 0;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string utf8;
        std::vector<std::int32_t> expected;  // byte offsets where a break is allowed
        std::vector<LineClass> classes;
        bool skip = false;
        std::stringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;) {
            if (word == "÷" || word == "×") {
                if (word == "÷" && !utf8.empty())
                    expected.push_back(static_cast<std::int32_t>(utf8.size()));
                continue;
            }
            const auto code = static_cast<std::uint32_t>(std::stoul(word, nullptr, 16));
            const LineClass lineClass = Quillory::LineClassOf(code);
            if (lineClass == LineClass::BK || lineClass == LineClass::CR ||
                lineClass == LineClass::LF || lineClass == LineClass::NL || code == '\t')
                skip = true;
            classes.push_back(lineClass);
            utf8 += TestText::Utf8Of(code);
        }
        // Surrogates cannot be UTF-8.
        if (skip || line.find("D800") != std::string::npos)
            continue;
        // A blank, a decimal point and a digit (" .35") break before the
        // point, as Unicode 15.1 and ICU have it, where this file keeps them together.
        bool startsNumber = false;
        for (std::size_t i = 0; i + 2 < classes.size(); ++i) {
            startsNumber = startsNumber || (classes[i] == LineClass::SP &&
                                            classes[i + 1] == LineClass::IS &&
                                            classes[i + 2] == LineClass::NU);
        }
        if (startsNumber)
            continue;
        // The final break at the text's end is no place a line starts.
        if (!expected.empty() && expected.back() == static_cast<std::int32_t>(utf8.size()))
            expected.pop_back();
        ++checked;
        const std::vector<std::int32_t> actual = Quillory::LineBreakOpportunities(
            reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<std::int32_t>(utf8.size()));
        if (actual != expected && ++failures <= 20)
            ADD_FAILURE() << line;
    }
    EXPECT_GT(checked, 6000);
    EXPECT_EQ(failures, 0);
}

}  // namespace
