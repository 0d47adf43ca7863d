#include "foundation/message_box.h"
#include "support/raw_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The POSIX build writes a warning to standard error, and also hands it to
// the desktop's notifications when no terminal is there to show it.

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using RawLayer::ShowWarning;
using TestText::Utf8;
using TestText::Wide;

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MessageBoxTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("quillory-box-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        const char* display = std::getenv("DISPLAY");
        hadDisplay_ = display != nullptr;
        savedDisplay_ = display ? display : "";
        // A fake notify-send that records what it was given; nothing else is on PATH.
        const fs::path tool = folder_ / "notify-send";
        std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '"
                            << (folder_ / "notified").string() << "'\n";
        fs::permissions(tool, fs::perms::owner_all);
        setenv("PATH", folder_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        if (hadDisplay_) {
            setenv("DISPLAY", savedDisplay_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Shows the warning with standard error on a file, which is no terminal.
    std::string Show(const RawString& text, const RawString& caption, int* result = nullptr) {
        const fs::path captured = folder_ / "stderr";
        const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int saved = dup(STDERR_FILENO);
        dup2(file, STDERR_FILENO);
        close(file);
        const int shown = ShowWarning(text, caption);
        dup2(saved, STDERR_FILENO);
        close(saved);
        if (result != nullptr) {
            *result = shown;
        }
        return ReadFile(captured);
    }
    std::string Notified() const { return ReadFile(folder_ / "notified"); }

    fs::path folder_;
    std::string savedPath_;
    bool hadDisplay_ = false;
    std::string savedDisplay_;
};

TEST_F(MessageBoxTest, WritesCaptionAndTextToStandardError) {
    unsetenv("DISPLAY");
    struct Row {
        const char* name;
        RawString text;
        RawString caption;
        const char* expected;
    };
    const Row rows[] = {
        {"ascii usage", Utf8("usage: quillory [options]"), Utf8("Quillory"),
         "Quillory\nusage: quillory [options]\n"},
        {"full-width sign goes wide", Utf8("a＞b"), Utf8("Quillory"), "Quillory\na＞b\n"},
        {"wide text, narrow caption", Wide(u"テキスト"), Utf8("Quillory"), "Quillory\nテキスト\n"},
        {"narrow text, wide caption", Utf8("text"), Wide(u"見出し"), "見出し\ntext\n"},
        {"box lines become terminal lines", Utf8("one\r\ntwo\r\n"), Utf8("Q"), "Q\none\ntwo\n"},
        {"both empty", RawString::Empty(), RawString::Empty(), "\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int result = 0;
        EXPECT_EQ(Show(row.text, row.caption, &result), row.expected);
        EXPECT_EQ(result, 1);  // OK, the only button
    }
    EXPECT_EQ(Notified(), "");
}

TEST_F(MessageBoxTest, NotifiesTheDesktopWhenNoTerminalShowsIt) {
    setenv("DISPLAY", ":99", 1);
    EXPECT_EQ(Show(Utf8("-h is not\r\nan option"), Utf8("Quillory")),
              "Quillory\n-h is not\nan option\n");
    EXPECT_EQ(Notified(),
              "[--urgency=normal][--icon=dialog-warning][--][Quillory][-h is not\nan option]");
}

}  // namespace
