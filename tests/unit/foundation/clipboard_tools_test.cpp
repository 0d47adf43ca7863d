#include <gtest/gtest.h>

#include <algorithm>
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
#include <xcb/xcb.h>

#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "platform/code_page.h"
#include "platform/diagnostics.h"
#include "support/environment.h"
#include "support/raw_text.h"

// The POSIX build speaks to the X11 clipboard itself and reaches a Wayland
// desktop without data-control through wl-paste and wl-copy. These tests
// check it against the X display the test script starts, and replace the
// Wayland tools with scripts that misbehave in the ways the real ones do.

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

// The fake tools stand in for a desktop whose compositor lacks data-control.
constexpr char kNoToolLine[] =
    "no clipboard tool found: this Wayland desktop offers no data-control protocol; "
    "install wl-clipboard";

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

// The window that owns the clipboard of the test script's display.
xcb_window_t ClipboardOwner(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_window_t owner = XCB_WINDOW_NONE;
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    if (atom != nullptr) {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(c);
    return owner;
}

// Runs a command that leaves an owner behind, and waits until it owns the
// clipboard: xclip's parent may return before its server does.
void OwnWith(const std::string& command, const std::string& display) {
    const xcb_window_t before = ClipboardOwner(display);
    // Its status says nothing: the wait below tells whether it took the clipboard.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    static_cast<void>(status);
    for (int i = 0; i < 400; ++i) {
        const xcb_window_t now = ClipboardOwner(display);
        if (now != XCB_WINDOW_NONE && now != before) {
            return;
        }
        usleep(5000);
    }
    ADD_FAILURE() << "no new owner after: " << command;
}

TEST_F(DesktopToolsTest, SharesTheClipboardWithOtherPrograms) {
    OwnWith("printf '%s' 'from xclip 日本' | xclip -selection clipboard -i", display_);
    EXPECT_EQ(ReadBack(), u"from xclip 日本");

    ASSERT_TRUE(SetClipboardText(Utf8("to xclip ｶﾅ"), RawRange{0, 100}));
    EXPECT_EQ(RunAndRead("xclip -selection clipboard -o -t UTF8_STRING"), "to xclip ｶﾅ");

    // An owner that offers only Latin-1 text (STRING).
    OwnWith("printf 'caf\\351' | xclip -selection clipboard -t STRING -i", display_);
    EXPECT_EQ(ReadBack(), u"caf\u00e9");

    // Only a picture: no text, yet a clipboard that was read.
    OwnWith("printf '\\211PNG' | xclip -selection clipboard -t image/png -i", display_);
    EXPECT_EQ(ReadBack(), u"");
}

using Status = Platform::ClipboardReadStatus;

// What the code-page layer makes of bytes: the oracle of the X11 path's own
// UTF-8 decoding and encoding, which must agree with it.
std::u16string CodePageUnits(const std::string& bytes) {
    const int size = static_cast<int>(bytes.size());
    const int count = Platform::ConvertToWide(Platform::kCodePageUtf8, bytes.data(), size, nullptr, 0).count;
    std::u16string units(static_cast<std::size_t>(count), u'\0');
    Platform::ConvertToWide(Platform::kCodePageUtf8, bytes.data(), size, &units[0], count);
    return units;
}
std::string CodePageBytes(const std::u16string& units) {
    const int size = static_cast<int>(units.size());
    const int count =
        Platform::ConvertFromWide(Platform::kCodePageUtf8, units.data(), size, nullptr, 0).count;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    Platform::ConvertFromWide(Platform::kCodePageUtf8, units.data(), size, &bytes[0], count);
    return bytes;
}

class StringRoom final : public Platform::TextRoom {
public:
    char* Room(std::size_t bytes) override {
        text.resize(bytes);
        return &text[0];
    }
    std::string text;
};

// The UTF-8 read: the bytes of the units a 16-bit read of maxUnits gives, and
// whether that read was cut.
struct Utf8Read {
    Status status;
    std::string text;
    bool cut;
};
Utf8Read ReadUtf8(std::size_t maxUnits) {
    StringRoom room;
    std::size_t length = 0;
    bool cut = false;
    const Status status = Platform::ReadClipboardUtf8(room, maxUnits, &length, &cut);
    room.text.resize(length);
    return {status, room.text, cut};
}

TEST_F(DesktopToolsTest, X11TextsConvertAsTheCodePageLayerConvertsThem) {
    const std::string reads[] = {
        "plain", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 mixed", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
        // Ill-formed: cut short, overlong, a surrogate, past U+10FFFF, a stray trail byte.
        "cut \xE6\x97", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80" "b",
        // Long enough to be checked sixteen bytes at a time, faults across the seams.
        std::string(15, 'a') + "\xE6\x97" + std::string(20, 'b'),
        std::string(17, 'a') + "\xED\xA0\x80" + std::string(20, 'b'),
        std::string(30, 'a') + "\xF4\x90\x80\x80\xC1\xBF" + std::string(8, 'b'),
        // Faults in the second block of thirty-two, and on its first byte.
        std::string(50, 'a') + "\xE6\x97" + std::string(30, 'b'),
        std::string(35, 'a') + "\xC0" + std::string(40, 'b'),
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"
        "\xE8\xAA\x9E\xF0\x9F\x98\x80 \xEF\xBF\xBF"};
    for (const std::string& bytes : reads) {
        SCOPED_TRACE(bytes);
        const std::string file = (tools_ / "bytes").string();
        std::ofstream(file, std::ios::binary) << bytes;
        OwnWith("xclip -selection clipboard -i '" + file + "'", display_);
        std::u16string text;
        EXPECT_EQ(Platform::ReadClipboardUnicode(text, 100), Status::Text);
        const std::u16string units = CodePageUnits(bytes);
        EXPECT_EQ(text, units);
        // Read as UTF-8, cut at every length: what the units cut there give
        // (a pair is never cut), however ill-formed the bytes.
        for (std::size_t limit = 0; limit <= units.size() + 1; ++limit) {
            SCOPED_TRACE(testing::Message() << "limit " << limit);
            std::size_t n = std::min(limit, units.size());
            if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) {
                --n;
            }
            const Utf8Read read = ReadUtf8(limit);
            EXPECT_EQ(read.status, Status::Text);
            EXPECT_EQ(read.text, CodePageBytes(units.substr(0, n)));
            EXPECT_EQ(read.cut, units.size() > limit);
        }
        // UTF-8 written as it is when well-formed, else as its units convert.
        ASSERT_TRUE(Platform::PublishClipboardText(Platform::ClipboardFormat::Utf8Text,
                                                   bytes.data(), bytes.size()));
        EXPECT_EQ(RunAndRead("xclip -selection clipboard -o"), CodePageBytes(units));
    }
    const std::u16string writes[] = {u"plain", u"\u00e9\u65e5\U0001F600", u"\uFFFF",
                                     // unpaired surrogates
                                     std::u16string(1, u'\xD800') + u"x",
                                     u"x" + std::u16string(1, u'\xDC00')};
    for (const std::u16string& units : writes) {
        ASSERT_TRUE(Platform::PublishClipboardText(Platform::ClipboardFormat::UnicodeText,
                                                   units.data(), units.size()));
        EXPECT_EQ(RunAndRead("xclip -selection clipboard -o"), CodePageBytes(units));
    }
}

// Latin-1 text (an owner offering only STRING) is widened to UTF-8 in the
// read's own room, cut at every length where the units cut.
TEST_F(DesktopToolsTest, X11Latin1TextIsWidenedWhereItWasRead) {
    std::string latin1 = "caf\xE9 na\xEFve \xFF\xA0";
    latin1 += std::string(40, 'x') + "\xC0\x80\x7F";
    const std::string file = (tools_ / "latin1").string();
    std::ofstream(file, std::ios::binary) << latin1;
    OwnWith("xclip -selection clipboard -t STRING -i '" + file + "'", display_);
    std::u16string units;
    for (const char c : latin1) {
        units += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    for (std::size_t limit = 0; limit <= units.size() + 1; ++limit) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        const Utf8Read read = ReadUtf8(limit);
        EXPECT_EQ(read.status, Status::Text);
        EXPECT_EQ(read.text, CodePageBytes(units.substr(0, std::min(limit, units.size()))));
        EXPECT_EQ(read.cut, units.size() > limit);
    }
}

// A text of many pieces is checked as its pieces come: an ill-formed byte
// or a zero byte far into it reads as it does in a text of one piece.
TEST_F(DesktopToolsTest, X11ReadsOfManyPiecesAreCheckedAsTheyCome) {
    std::string text;
    while (text.size() < (std::size_t{17} << 20)) {
        text += "\xE6\x97\xA5\xE6\x9C\xAC text ";
    }
    struct Row {
        const char* what;
        std::size_t at;
        const char* bytes;
    };
    const Row rows[] = {{"a stray trail byte", 5000001, "\x80"}, {"a zero byte", 9000003, "\0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = text;
        bytes.replace(row.at, 1, row.bytes, 1);
        const std::string file = (tools_ / "pieces").string();
        std::ofstream(file, std::ios::binary) << bytes;
        OwnWith("xclip -selection clipboard -i '" + file + "'", display_);
        const Utf8Read read = ReadUtf8(bytes.size() + 1);
        EXPECT_EQ(read.status, Status::Text);
        EXPECT_FALSE(read.cut);
        const std::string whole = bytes.substr(0, bytes.find('\0'));
        EXPECT_TRUE(read.text == CodePageBytes(CodePageUnits(whole)))
            << read.text.size() << " bytes read";
    }
}

// A read whose last piece runs past the room first asked for (the limit's
// bytes) keeps every piece before it when the string's buffer grows.
TEST_F(DesktopToolsTest, AReadThatOutgrowsItsRoomKeepsWhatCameBefore) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
        text += "line " + std::to_string(i) + " \xE6\x97\xA5\xE6\x9C\xAC\n";
    }
    ASSERT_TRUE(Platform::PublishClipboardText(Platform::ClipboardFormat::Utf8Text, text.data(),
                                               text.size()));
    const std::u16string units = CodePageUnits(text);
    const std::int32_t kLimit = 300000;
    RawLayer::ClipboardRead read;
    const RawString utf8 = RawLayer::ReadClipboardUtf8Text(kLimit, read);
    EXPECT_EQ(read.state, RawLayer::ClipboardState::Text);
    EXPECT_TRUE(read.cut);
    EXPECT_EQ(read.units, static_cast<std::int64_t>(units.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                          static_cast<std::size_t>(utf8.Length())),
              CodePageBytes(units.substr(0, kLimit)));
}

TEST_F(DesktopToolsTest, X11ReadsTellWhatTheyFoundInOneLine) {
    const char* const kNoText = "the clipboard holds no text (only other data, such as an image)";
    struct Row {
        const char* name;
        std::string owner;  // the command that takes the clipboard
        Status status;
        std::u16string text;
        std::string line;
    };
    const Row rows[] = {
        {"text up to a zero byte", "printf 'ab\\000cd' | xclip -selection clipboard -i", Status::Text,
         u"ab", ""},
        {"only a picture", "printf '\\211PNG' | xclip -selection clipboard -t image/png -i",
         Status::NoText, u"", kNoText},
        // Text the program cannot read is left alone, not taken for no text.
        {"COMPOUND_TEXT only", "printf 'x' | xclip -selection clipboard -t COMPOUND_TEXT -i",
         Status::Unavailable, u"",
         "the clipboard holds text only in a form that cannot be read (COMPOUND_TEXT)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnWith(row.owner, display_);
        UseDesktop({}, nullptr, true, 1000);
        std::u16string text = u"before";
        EXPECT_EQ(Platform::ReadClipboardUnicode(text, 100), row.status);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(lines_, row.line.empty() ? "" : row.line + "\n");
    }

    // No X server where DISPLAY says.
    const ScopedVariable nowhere("DISPLAY", ":59871");
    std::u16string text;
    Platform::SetClipboardToolsForTesting(nullptr, 1000);  // a new run
    lines_.clear();
    EXPECT_EQ(Platform::ReadClipboardUnicode(text, 100), Status::Unavailable);
    EXPECT_EQ(lines_, "no display: cannot reach the X display :59871 (No such file or directory)\n");
    Platform::SetClipboardToolsForTesting(nullptr, 1000);
    lines_.clear();
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_EQ(lines_, "no display: cannot reach the X display :59871 (No such file or directory)\n");
}

TEST_F(DesktopToolsTest, TellsTextAnEmptyClipboardDataWithoutTextAndAnUnreachableOneApart) {
    const char* const kNoText = "the clipboard holds no text (only other data, such as an image)";
    // What the X display holds for the rows that fall back to it.
    OwnWith("printf 'from x11' | xclip -selection clipboard -i", display_);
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
         {{"wl-paste", "echo 'Failed to connect to a Wayland server' >&2; exit 1"}},
         "wayland-0",
         false,
         Status::Unavailable,
         u"",
         "the clipboard tool wl-paste failed: Failed to connect to a Wayland server"},
        // A stale WAYLAND_DISPLAY beside a working X display.
        {"wayland no server, X11 there",
         {{"wl-paste", "echo 'Failed to connect to a Wayland server' >&2; exit 1"}},
         "wayland-0",
         true,
         Status::Text,
         u"from x11",
         ""},
        {"wayland tool missing, X11 there",
         {},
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
         {{"wl-paste", "printf 'way'"}},
         nullptr,
         false,
         Status::Unavailable,
         u"",
         "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"no tool, no X11",
         {},
         "wayland-0",
         false,
         Status::Unavailable,
         u"",
         kNoToolLine},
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
    const std::string kTakes = "/bin/cat > '" + received.string() + "'";
    struct Row {
        const char* name;
        std::vector<FakeTool> tools;
        const char* wayland;
        bool display;
        const char* written;  // where the text went: "tool", "x11" or nowhere
        std::string line;
    };
    const Row rows[] = {
        {"wayland", {{"wl-copy", kTakes}}, "wayland-0", true, "tool", ""},
        {"stale WAYLAND_DISPLAY, X11 there", {{"wl-copy", kNoServer}}, "wayland-0", true, "x11", ""},
        {"no Wayland tool, X11 there", {}, "wayland-0", true, "x11", ""},
        {"no Wayland server, no DISPLAY",
         {{"wl-copy", kNoServer}},
         "wayland-0",
         false,
         "",
         "the clipboard tool wl-copy failed: Failed to connect to a Wayland server"},
        {"X11 needs no tool", {}, nullptr, true, "x11", ""},
        {"no display",
         {{"wl-copy", kTakes}},
         nullptr,
         false,
         "",
         "no display: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"no tool, no X11",
         {},
         "wayland-0",
         false,
         "",
         kNoToolLine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnWith("printf 'before' | DISPLAY=" + display_ + " xclip -selection clipboard -i", display_);
        fs::remove(received);
        UseDesktop(row.tools, row.wayland, row.display, 1000);
        const bool written = *row.written != '\0';
        EXPECT_EQ(SetClipboardText(Utf8("text"), RawRange{0, 4}), written);
        EXPECT_EQ(ReadFile(received), std::string(row.written) == "tool" ? "text" : "");
        EXPECT_EQ(RunAndRead("DISPLAY=" + display_ + " xclip -selection clipboard -o"),
                  std::string(row.written) == "x11" ? "text" : "before");
        EXPECT_EQ(lines_, row.line.empty() ? "" : row.line + "\n");
    }
}

TEST_F(DesktopToolsTest, ARunIsToldOfOnlyItsFirstClipboardFailure) {
    UseDesktop({}, "wayland-0", false, 2000);  // no tool, no X11
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_EQ(lines_, std::string(kNoToolLine) + "\n");
}

// The folder the program was started in is never searched for a tool.
TEST_F(DesktopToolsTest, AToolInARelativePathEntryIsNotRun) {
    UseDesktop({{"wl-paste", "printf 'planted'"}}, "wayland-0", false, 1000);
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
    UseDesktop({{"wl-paste", "exec /bin/sleep 30"}, {"wl-copy", "exec /bin/sleep 30"}},
               "wayland-0", false, 300);
    const auto start = std::chrono::steady_clock::now();
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Some launchers start programs with SIGCHLD ignored, and exec keeps that.
TEST_F(DesktopToolsTest, ToolsAreWaitedForWhenStartedWithChildSignalsIgnored) {
    UseDesktop({{"wl-paste", "printf 'text'"}, {"wl-copy", "/bin/cat > /dev/null"}}, "wayland-0",
               false, 2000);
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    EXPECT_EQ(ReadBack(), u"text");
    EXPECT_TRUE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
    // The X11 clipboard's owner process, too.
    rowWayland_.reset();
    rowDisplay_.reset();
    EXPECT_TRUE(SetClipboardText(Utf8("y"), RawRange{0, 1}));
    EXPECT_EQ(ReadBack(), u"y");
    sigaction(SIGCHLD, &saved, nullptr);
}

TEST_F(DesktopToolsTest, CopyingToolGetsUtf8ThroughItsInputAndMayLeaveAServerBehind) {
    const fs::path received = tools_ / "received";
    const fs::path arguments = tools_ / "arguments";
    // Like wl-copy: read the text, then leave a process serving it. Its output
    // is what we gave it; were that a pipe of ours, it would stay open.
    UseDesktop({{"wl-copy", "/bin/cat > '" + received.string() + "'\necho \"$@\" > '" +
                                arguments.string() + "'\n/bin/sleep 5 &\nexit 0"}},
               "wayland-0", false, 2000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(SetClipboardText(Wide(u"テキスト\U0001F600"), RawRange{0, 100}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ReadFile(received), "テキスト\U0001F600");
    EXPECT_EQ(ReadFile(arguments), "--type text/plain;charset=utf-8\n");

    WriteTool("wl-copy", "/bin/cat > /dev/null; exit 1");
    EXPECT_FALSE(SetClipboardText(Utf8("x"), RawRange{0, 1}));
}

TEST_F(DesktopToolsTest, ReadingStopsSoonAfterTheLimit) {
    // Endless output: only the limit ends the read, well before the time limit.
    UseDesktop({{"wl-paste", "exec /usr/bin/yes 日本"}}, "wayland-0", false, 2000);
    bool opened = false;
    const RawString text = GetClipboardText(7, &opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(UnitsOf(text), u"日本\n日本\n日");
}

}  // namespace
