#pragma once

#include <string>
#include <vector>

// The conversions that both builds must give alike, as rows of text:
//   <key> = <entry> <entry> ...
// The key says what was converted; each entry is one conversion's result:
// for the wide direction 16-bit units in hex joined by ".", for the byte
// direction bytes in hex, or "!" and the error. "x*n" stands for n equal
// entries in a row. The Windows build writes the committed copy; every build
// compares its own rows against it.
namespace CodePageFixture {

struct Row {
    std::string key;
    std::vector<std::string> entries;
};

// The rows computed by the running build's conversions.
std::vector<Row> Compute();

std::string Format(const std::vector<Row>& rows);
// Rows of a fixture file; lines starting with "#" and blank lines are skipped.
std::vector<Row> Parse(const std::string& text);

}  // namespace CodePageFixture
