#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "platform/diagnostics.h"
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

// A fake tool for one row: its name and its script.
struct FakeTool {
    const char* name;
    std::string script;
};

class DesktopToolsTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP()
                << "no DISPLAY: these tests need an X display (the test script starts one)";
        }
        ASSERT_TRUE(Platform::SetClipboardToolsForTesting(nullptr, 0));
        Platform::CaptureFailuresForTesting(&lines_);
        display_ = std::getenv("DISPLAY");
        tools_ = fs::temp_directory_path() /
                 ("quillory-clip-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tools_);
        fs::create_directories(tools_);
    }
    void TearDown() override {
        rowDisplay_.reset();
        rowWayland_.reset();
        Platform::SetClipboardToolsForTesting(nullptr, 0);
        Platform::CaptureFailuresForTesting(nullptr);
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
    // One row of a table: only its fake tools, its WAYLAND_DISPLAY, and the
    // X display or none.
    void UseDesktop(const std::vector<FakeTool>& tools, const char* wayland, bool x11,
                    int timeoutMilliseconds) {
        fs::remove_all(tools_);
        fs::create_directories(tools_);
        for (const FakeTool& tool : tools) {
            WriteTool(tool.name, tool.script);
        }
        UseFakeTools(timeoutMilliseconds);
        rowWayland_.emplace("WAYLAND_DISPLAY", wayland);
        rowDisplay_.emplace("DISPLAY", x11 ? display_.c_str() : nullptr);
        lines_.clear();
    }

    std::u16string ReadBack() {
        bool opened = false;
        const RawString text = GetClipboardText(1000, &opened);
        EXPECT_TRUE(opened);
        return UnitsOf(text);
    }

    fs::path tools_;
    std::string lines_;  // what the user was told
    std::string display_;
    std::optional<ScopedVariable> rowWayland_, rowDisplay_;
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
    return std::string("case \"$*\" in *TARGETS*) ") + targets + "; exit;; esac\n" + read;
}

using Status = Platform::ClipboardReadStatus;

TEST_F(DesktopToolsTest, TellsTextAnEmptyClipboardDataWithoutTextAndAnUnreachableOneApart) {
    const char* const kOffersText = "printf 'TARGETS\\nUTF8_STRING\\n'";
    const std::string kNoTarget = "echo 'Error: target TARGETS not available' >&2; exit 1";
    const char* const kNoText = "the clipboard holds no text (only other data, such as an image)";
    const std::string kFakeX11 = Xclip(kOffersText, "printf 'from x11'");
    struct Row {
        const char* name;
        std::vector<FakeTool> tools;
        const char* wayland;  // WAYLAND_DISPLAY for the row; nullptr: unset
        bool display;         // DISPLAY set
        Status status;
        std::u16string text;
        std::string line;  // what the user is told; empty: nothing
    };
    const Row rows[] = {
        {"xclip text",
         {{"xclip", Xclip(kOffersText, "printf 'ab\\000cd'")}},
         nullptr,
         true,
         Status::Text,
         u"ab",
         ""},
        // xclip gives the same answer for no owner and an owner without a
        // target list; the read that follows fails the same way.
        {"xclip nothing owned",
         {{"xclip", "echo \"Error: target $5 not available\" >&2; exit 1"}},
         nullptr,
         true,
         Status::Empty,
         u"",
         ""},
        {"xclip owner without targets",
         {{"xclip", Xclip(kNoTarget.c_str(), "printf 'old'")}},
         nullptr,
         true,
         Status::Text,
         u"old",
         ""},
        // xclip would hand over the picture's bytes if asked for text.
        {"xclip only a picture",
         {{"xclip", Xclip("printf 'TARGETS\\nTIMESTAMP\\nimage/png\\n'", "printf '\\211PNG'")}},
         nullptr,
         true,
         Status::NoText,
         u"",
         kNoText},
        {"xclip owner with no targets at all",
         {{"xclip", Xclip("printf 'TARGETS\\n'", "exit 9")}},
         nullptr,
         true,
         Status::Empty,
         u"",
         ""},
        // The text is asked for in the best form the owner offers, spelled as the owner does.
        {"xclip plain utf-8 text, charset in capitals",
         {{"xclip", Xclip("printf 'TARGETS\\ntext/plain\\ntext/plain;charset=UTF-8\\n'",
                          "case \"$5\" in 'text/plain;charset=UTF-8') printf 'utf-8 "
                          "\\346\\227\\245';; *) exit 9;; esac")}},
         nullptr,
         true,
         Status::Text,
         u"utf-8 \u65e5",
         ""},
        {"xclip latin-1 only",
         {{"xclip", Xclip("printf 'TARGETS\\nSTRING\\n'",
                          "case \"$5\" in STRING) printf 'caf\\351';; *) exit 9;; esac")}},
         nullptr,
         true,
         Status::Text,
         u"caf\u00e9",
         ""},
        // TEXT comes as UTF8_STRING or STRING, and xclip does not say which.
        {"xclip TEXT only, answered in UTF-8",
         {{"xclip", Xclip("printf 'TARGETS\\nTEXT\\n'",
                          "case \"$5\" in TEXT) printf '\\346\\227\\245\\303\\251';; *) exit 9;; "
                          "esac")}},
         nullptr,
         true,
         Status::Text,
         u"\u65e5\u00e9",
         ""},
        {"xclip TEXT only, answered in Latin-1",
         {{"xclip", Xclip("printf 'TARGETS\\nTEXT\\n'",
                          "case \"$5\" in TEXT) printf '\\351\\374';; *) exit 9;; esac")}},
         nullptr,
         true,
         Status::Text,
         u"\u00e9\u00fc",
         ""},
        // Text the program cannot read is left alone, not taken for no text.
        {"xclip COMPOUND_TEXT only",
         {{"xclip", Xclip("printf 'TARGETS\\nCOMPOUND_TEXT\\n'", "exit 9")}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard holds text only in a form that cannot be read (COMPOUND_TEXT)"},
        {"xclip listed text that does not come",
         {{"xclip",
           Xclip(kOffersText, "echo 'Error: target UTF8_STRING not available' >&2; exit 1")}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xclip failed: Error: target UTF8_STRING not available"},
        {"xclip no display",
         {{"xclip", "echo \"Error: Can't open display: :9\" >&2; exit 1"}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xclip failed: Error: Can't open display: :9"},
        {"xclip other failure",
         {{"xclip", Xclip(kOffersText, "exit 3")}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xclip failed with exit status 3"},
        // A tool's message reaches the user's terminal without its control characters.
        {"xclip message with an escape sequence",
         {{"xclip", Xclip(kOffersText, "printf 'bad\\033]0;x\\007\\n' >&2; exit 3")}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xclip failed: bad?]0;x?"},
        {"xclip killed",
         {{"xclip", Xclip(kOffersText, "kill -9 $$")}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xclip was ended by a signal"},
        {"xclip hangs on the targets",
         {{"xclip", "exec /bin/sleep 30"}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard did not answer within 300 ms (the program that holds it may be hung)"},
        // xsel cannot tell an empty clipboard from one without text.
        {"xsel empty", {{"xsel", "exit 0"}}, nullptr, true, Status::Empty, u"", ""},
        {"xsel utf-8",
         {{"xsel", "printf '\\346\\227\\245'"}},
         nullptr,
         true,
         Status::Text,
         u"\u65e5",
         ""},
        // xsel cannot ask for a target: an owner with only STRING sends Latin-1.
        {"xsel latin-1",
         {{"xsel", "printf '\\351\\374'"}},
         nullptr,
         true,
         Status::Text,
         u"\u00e9\u00fc",
         ""},
        {"xsel no display",
         {{"xsel", "exit 1"}},
         nullptr,
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool xsel failed with exit status 1"},
        {"wayland text",
         {{"wl-paste", "printf 'way'"}},
         "wayland-0",
         true,
         Status::Text,
         u"way",
         ""},
        {"wayland empty text", {{"wl-paste", "exit 0"}}, "wayland-0", false, Status::Text, u"", ""},
        {"wayland nothing copied",
         {{"wl-paste", "echo 'No selection' >&2; exit 1"}},
         "wayland-0",
         true,
         Status::Empty,
         u"",
         ""},
        {"wayland nothing copied, older tool",
         {{"wl-paste", "echo 'Nothing is copied' >&2; exit 1"}},
         "wayland-0",
         true,
         Status::Empty,
         u"",
         ""},
        {"wayland only a picture",
         {{"wl-paste", "echo 'No suitable type of content copied' >&2; exit 1"}},
         "wayland-0",
         true,
         Status::NoText,
         u"",
         kNoText},
        {"wayland no server, no DISPLAY",
         {{"wl-paste", "echo 'Failed to connect to a Wayland server' >&2; exit 1"},
          {"xclip", kFakeX11}},
         "wayland-0",
         false,
         Status::Unavailable,
         u"",
         "the clipboard tool wl-paste failed: Failed to connect to a Wayland server"},
        // A stale WAYLAND_DISPLAY beside a working X display.
        {"wayland no server, X11 there",
         {{"wl-paste", "echo 'Failed to connect to a Wayland server' >&2; exit 1"},
          {"xclip", kFakeX11}},
         "wayland-0",
         true,
         Status::Text,
         u"from x11",
         ""},
        {"wayland tool missing, X11 there",
         {{"xclip", kFakeX11}},
         "wayland-0",
         true,
         Status::Text,
         u"from x11",
         ""},
        {"wayland other failure",
         {{"wl-paste", "echo 'No such seat' >&2; exit 1"}},
         "wayland-0",
         true,
         Status::Unavailable,
         u"",
         "the clipboard tool wl-paste failed: No such seat"},
        {"no display",
         {{"xclip", kFakeX11}},
         nullptr,
         false,
         Status::Unavailable,
         u"",
         "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"no tool",
         {},
         "wayland-0",
         true,
         Status::Unavailable,
         u"",
         "no clipboard tool found: install wl-clipboard (Wayland), or xclip or xsel (X11)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseDesktop(row.tools, row.wayland, row.display, 300);
        std::u16string text = u"before";
        EXPECT_EQ(Platform::ReadClipboardUnicode(text, 100), row.status);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(lines_, row.line.empty() ? "" : row.line + "\n");
    }
}

TEST_F(DesktopToolsTest, CopyingToolsFallBackAndSayWhyTheyFailed) {
    const fs::path received = tools_ / "received";
    const std::string kNoServer =
        "/bin/cat >/dev/null; echo 'Failed to connect to a Wayland server' >&2; exit 1";
    const std::string kXclipTakes = "/bin/cat > '" + received.string() + "'";
    struct Row {
        const char* name;
        std::vector<FakeTool> tools;
        const char* wayland;
        bool display;
        bool written;
        std::string line;
    };
    const Row rows[] = {
        {"wayland", {{"wl-copy", kXclipTakes}}, "wayland-0", true, true, ""},
        {"stale WAYLAND_DISPLAY, X11 there",
         {{"wl-copy", kNoServer}, {"xclip", kXclipTakes}},
         "wayland-0",
         true,
         true,
         ""},
        {"no Wayland server, no DISPLAY",
         {{"wl-copy", kNoServer}, {"xclip", kXclipTakes}},
         "wayland-0",
         false,
         false,
         "the clipboard tool wl-copy failed: Failed to connect to a Wayland server"},
        {"xsel alone", {{"xsel", kXclipTakes}}, nullptr, true, true, ""},
        {"xclip fails",
         {{"xclip", "/bin/cat >/dev/null; echo 'Error: no' >&2; exit 1"}},
         nullptr,
         true,
         false,
         "the clipboard tool xclip failed: Error: no"},
        {"no display",
         {{"xclip", kXclipTakes}},
         nullptr,
         false,
         false,
         "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"no tool",
         {},
         nullptr,
         true,
         false,
         "no clipboard tool found: install wl-clipboard (Wayland), or xclip or xsel (X11)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseDesktop(row.tools, row.wayland, row.display, 1000);
        EXPECT_EQ(SetClipboardText(Utf8("text"), RawRange{0, 4}), row.written);
        EXPECT_EQ(ReadFile(received), row.written ? "text" : "");
        EXPECT_EQ(lines_, row.line.empty() ? "" : row.line + "\n");
    }
}

TEST_F(DesktopToolsTest, ARunIsToldOfOnlyItsFirstClipboardFailure) {
    UseFakeTools();  // an empty folder
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_EQ(lines_,
              "no clipboard tool found: install wl-clipboard (Wayland), or xclip or xsel (X11)\n");
}

// The folder the program was started in is never searched for a tool.
TEST_F(DesktopToolsTest, AToolInARelativePathEntryIsNotRun) {
    WriteTool("xclip", Xclip("printf 'UTF8_STRING\\n'", "printf 'planted'"));
    const fs::path previous = fs::current_path();
    fs::current_path(tools_);
    Platform::SetClipboardToolsForTesting(".:bin", 1000);
    std::u16string text;
    const Status status = Platform::ReadClipboardUnicode(text, 100);
    fs::current_path(previous);
    EXPECT_EQ(status, Status::Unavailable);
    EXPECT_EQ(text, u"");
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
