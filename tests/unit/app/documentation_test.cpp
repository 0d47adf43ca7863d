#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_text.h"
#include "platform/line_break.h"
#include "platform/path_rules.h"
#include "support/raw_text.h"

namespace {

// Every option the stages act on; a new one without a line in the help and
// the manual page fails here.
std::vector<std::string> OptionNames() {
    std::vector<std::string> names = {"t", "l", "p", "s", "i", "o"};
    for (const RawLayer::RawString* flag = Quillory::FlagOptionNames(); !flag->IsEmpty(); ++flag)
        names.push_back(TestText::BytesOf(*flag));
    return names;
}

TEST(Documentation, TheHelpNamesEveryOption) {
    const std::string& help = Quillory::HelpText();
    for (const std::string& name : OptionNames()) {
        EXPECT_NE(help.find("-" + name + " "), std::string::npos) << "-" << name;
    }
    EXPECT_NE(help.find("--version"), std::string::npos);
}

// The help describes the build it comes with: where its profile lives, and
// lines ended as the system's text files end them.
TEST(Documentation, TheHelpFitsThisSystem) {
    const std::string& help = Quillory::HelpText();
    const bool windowsLines = std::string(Platform::TextLineBreak()) == "\r\n";
    std::size_t lines = 0;
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
        ++lines;
        EXPECT_EQ(at > 0 && help[at - 1] == '\r', windowsLines) << "line " << lines;
    }
    EXPECT_GT(lines, 40u);
    EXPECT_NE(help.find(Platform::ProfileBesideProgram() ? "beside Quillory.exe" : "$XDG_CONFIG_HOME"),
              std::string::npos);
}

TEST(Documentation, TheManualPageNamesEveryOption) {
    const char* source = std::getenv("QUILLORY_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ctest sets QUILLORY_SOURCE_DIR";
    std::ifstream file(std::string(source) + "/doc/quillory.1.in");
    ASSERT_TRUE(file) << "doc/quillory.1.in";
    std::stringstream page;
    page << file.rdbuf();
    const std::string text = page.str();
    for (const std::string& name : OptionNames()) {
        EXPECT_NE(text.find("\\-" + name), std::string::npos) << "-" << name;
    }
    for (const char* section : {".SH FILES", ".SH EXIT STATUS", "Quillory.ini"}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
}

}  // namespace
