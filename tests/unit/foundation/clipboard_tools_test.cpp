#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "support/environment.h"
#include "support/raw_text.h"

// The POSIX build reaches the clipboard through the desktop's tools; these
// tests replace them with scripts that misbehave in the ways the real ones do.

namespace {

using RawLayer::GetClipboardText;
using RawLayer::RawEncoding;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::SetClipboardText;
using TestText::Utf8;
using TestText::Wide;

namespace fs = std::filesystem;

std::u16string UnitsOf(const RawString& text) {
    EXPECT_EQ(text.Encoding(), RawEncoding::Wide);
    return std::u16string(text.Units(), static_cast<std::size_t>(text.Length()));
}

std::string RunAndRead(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using TestEnvironment::ScopedVariable;

class DesktopToolsTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP()
                << "no DISPLAY: these tests need an X display (the test script starts one)";
        }
        ASSERT_TRUE(Platform::SetClipboardToolsForTesting(nullptr, 0));
        tools_ = fs::temp_directory_path() /
                 ("quillory-clip-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tools_);
        fs::create_directories(tools_);
    }
    void TearDown() override {
        Platform::SetClipboardToolsForTesting(nullptr, 0);
        if (!tools_.empty()) {
            std::error_code ignored;
            fs::remove_all(tools_, ignored);
        }
    }

    // A fake tool: a shell script in the test's own tool folder.
    void WriteTool(const char* name, const std::string& body) {
        const fs::path path = tools_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    void UseFakeTools(int timeoutMilliseconds = 2000) {
        Platform::SetClipboardToolsForTesting(tools_.c_str(), timeoutMilliseconds);
    }

    std::u16string ReadBack() {
        bool opened = false;
        const RawString text = GetClipboardText(1000, &opened);
        EXPECT_TRUE(opened);
        return UnitsOf(text);
    }

    fs::path tools_;
};

TEST_F(DesktopToolsTest, SharesTheClipboardWithOtherPrograms) {
    std::system("printf '%s' 'from xclip 日本' | xclip -selection clipboard -i >/dev/null 2>&1");
    EXPECT_EQ(ReadBack(), u"from xclip 日本");

    ASSERT_TRUE(SetClipboardText(Utf8("to xclip ｶﾅ"), RawRange{0, 100}));
    EXPECT_EQ(RunAndRead("xclip -selection clipboard -o -t UTF8_STRING"), "to xclip ｶﾅ");

    // An owner that offers only Latin-1 text (STRING).
    std::system("printf 'caf\\351' | xclip -selection clipboard -t STRING -i >/dev/null 2>&1");
    EXPECT_EQ(ReadBack(), u"caf\u00e9");

    // Only a picture: no text, yet a clipboard that was read.
    std::system("printf '\\211PNG' | xclip -selection clipboard -t image/png -i >/dev/null 2>&1");
    EXPECT_EQ(ReadBack(), u"");
}

// A fake xclip's answer to "-t TARGETS", then what it does when asked for the text.
std::string Xclip(const char* targets, const char* read) {
    return std::string("case \"$*\" in *TARGETS*) ") + targets + ";; esac\n" + read;
}

TEST_F(DesktopToolsTest, TellsAnEmptyClipboardFromAnUnreachableOne) {
    const char* const kOffersText = "printf 'TARGETS\\nUTF8_STRING\\n'";
    struct Row {
        const char* name;
        const char* tool;
        const char* wayland;  // WAYLAND_DISPLAY for the row; nullptr: unset
        std::string script;
        bool opened;
        std::u16string text;
    };
    const Row rows[] = {
        {"xclip text", "xclip", nullptr, Xclip(kOffersText, "printf 'ab\\000cd'"), true, u"ab"},
        {"xclip nothing owned", "xclip", nullptr,
         "echo 'Error: target UTF8_STRING not available' >&2; exit 1", true, u""},
        // xclip would hand over the picture's bytes if asked for text.
        {"xclip only a picture", "xclip", nullptr,
         Xclip("printf 'TARGETS\\nimage/png\\n'", "printf '\\211PNG'"), true, u""},
        // The text is asked for in the best form the owner offers.
        {"xclip plain utf-8 text", "xclip", nullptr,
         Xclip("printf 'TARGETS\\ntext/plain\\ntext/plain;charset=utf-8\\n'",
               "case \"$*\" in *charset=utf-8) printf 'utf-8 \\346\\227\\245';; *TARGETS*) ;; *) "
               "exit 9;; esac"),
         true, u"utf-8 \u65e5"},
        {"xclip latin-1 only", "xclip", nullptr,
         Xclip("printf 'TARGETS\\nSTRING\\n'",
               "case \"$*\" in *STRING) printf 'caf\\351';; *TARGETS*) ;; *) exit 9;; esac"),
         true, u"caf\u00e9"},
        {"xclip owner without targets", "xclip", nullptr,
         Xclip("echo 'Error: target TARGETS not available' >&2; exit 1", "printf 'old'"), true,
         u"old"},
        {"xclip no display", "xclip", nullptr, "echo \"Error: Can't open display: :9\" >&2; exit 1",
         false, u""},
        {"xclip other failure", "xclip", nullptr, Xclip(kOffersText, "exit 3"), false, u""},
        {"xclip killed", "xclip", nullptr, Xclip(kOffersText, "kill -9 $$"), false, u""},
        {"xclip hangs on the targets", "xclip", nullptr, "exec /bin/sleep 30", false, u""},
        {"xsel empty", "xsel", nullptr, "exit 0", true, u""},
        {"xsel no display", "xsel", nullptr, "exit 1", false, u""},
        {"wayland text", "wl-paste", "wayland-0", "printf 'way'", true, u"way"},
        {"wayland nothing copied", "wl-paste", "wayland-0", "echo 'Nothing is copied' >&2; exit 1",
         true, u""},
        {"wayland no server", "wl-paste", "wayland-0",
         "echo 'Failed to connect to a Wayland server' >&2; exit 1", false, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(tools_);
        fs::create_directories(tools_);
        WriteTool(row.tool, row.script);
        UseFakeTools(300);
        ScopedVariable wayland("WAYLAND_DISPLAY", row.wayland);
        bool opened = !row.opened;
        const RawString text = GetClipboardText(100, &opened);
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(UnitsOf(text), row.text);
    }
}

TEST_F(DesktopToolsTest, NoToolOrNoDisplayIsAClipboardThatCannotBeOpened) {
    UseFakeTools();  // an empty folder
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));

    Platform::SetClipboardToolsForTesting(nullptr, 0);
    ScopedVariable display("DISPLAY", nullptr);
    ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
    opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
}

TEST_F(DesktopToolsTest, AHangingToolIsStoppedAtTheTimeLimit) {
    // A stopped selection owner makes the real tools hang like this.
    WriteTool("xclip", "exec /bin/sleep 30");
    UseFakeTools(300);
    const auto start = std::chrono::steady_clock::now();
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Some launchers start programs with SIGCHLD ignored, and exec keeps that.
TEST_F(DesktopToolsTest, ToolsAreWaitedForWhenStartedWithChildSignalsIgnored) {
    WriteTool("xclip", Xclip("printf 'UTF8_STRING\\n'", "/bin/cat > /dev/null; printf 'text'"));
    UseFakeTools(2000);
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    EXPECT_EQ(ReadBack(), u"text");
    EXPECT_TRUE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    sigaction(SIGCHLD, &saved, nullptr);
}

TEST_F(DesktopToolsTest, CopyingToolGetsUtf8ThroughItsInputAndMayLeaveAServerBehind) {
    const fs::path received = tools_ / "received";
    const fs::path arguments = tools_ / "arguments";
    // Like xclip: read the text, then leave a process serving it. Its output
    // is what we gave it; were that a pipe of ours, it would stay open.
    WriteTool("xclip", "/bin/cat > '" + received.string() + "'\necho \"$@\" > '" +
                           arguments.string() + "'\n/bin/sleep 5 &\nexit 0");
    UseFakeTools(2000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetClipboardText(Wide(u"テキスト\U0001F600"), RawRange{0, 100}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ReadFile(received), "テキスト\U0001F600");
    EXPECT_EQ(ReadFile(arguments), "-selection clipboard -i\n");

    WriteTool("xclip", "/bin/cat > /dev/null; exit 1");
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
}

TEST_F(DesktopToolsTest, ReadingStopsSoonAfterTheLimit) {
    // Endless output: only the limit ends the read, well before the time limit.
    WriteTool("xclip", Xclip("printf 'UTF8_STRING\\n'", "exec /usr/bin/yes 日本"));
    UseFakeTools(2000);
    bool opened = false;
    const RawString text = GetClipboardText(7, &opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(UnitsOf(text), u"日本\n日本\n日");
}

}  // namespace
