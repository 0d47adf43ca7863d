// Writes the code-page fixture from this build's conversions. Run from the
// Windows build under Wine to refresh tests/fixtures/code_page_windows.txt.
#include <cstdio>

#include "unit/platform/code_page_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: code_page_fixture_writer OUTPUT\n");
        return 2;
    }
    const std::string text = CodePageFixture::Format(CodePageFixture::Compute());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
