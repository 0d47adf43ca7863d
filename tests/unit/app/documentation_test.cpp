#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_text.h"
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
