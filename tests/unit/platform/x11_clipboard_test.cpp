#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/x11/clipboard.h"
#include "platform/posix/x11/connection.h"

// The X11 clipboard client against real servers: the display the test script
// starts (its CLIPBOARD shared with xclip, the independent tool the tests
// check against), and private servers that are stopped or want a cookie.

namespace {

using Platform::Posix::ReadX11Clipboard;
using Platform::Posix::WriteX11Clipboard;
using Platform::Posix::X11ReadResult;
using Platform::Posix::X11WriteOutcome;
using Outcome = X11ReadResult::Outcome;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace fs = std::filesystem;

constexpr milliseconds kLimit{3000};

Platform::Posix::X11WaitLimits Within(milliseconds silence,
                                      milliseconds overall = milliseconds(60000)) {
    Platform::Posix::X11WaitLimits limits;
    limits.silence = silence;
    limits.overall = overall;
    return limits;
}

const char* Display() { return std::getenv("DISPLAY"); }

bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A child process with its standard input from a pipe (or /dev/null) and
// its output into a string; killed if still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string* input, bool captureOutput) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(input != nullptr ? in[0] : null, 0);
            ::dup2(captureOutput ? out[1] : null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (input != nullptr) {
            ::close(in[0]);
            writer_ = std::thread([fd = in[1], input] {
                std::size_t done = 0;
                while (done < input->size()) {
                    const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
                ::close(fd);
            });
        }
        if (captureOutput) {
            ::close(out[1]);
            outFd_ = out[0];
        }
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            Wait(milliseconds(5000));
        }
        if (writer_.joinable()) {
            writer_.join();
        }
        if (outFd_ >= 0) {
            ::close(outFd_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Reads the output to its end, then waits: the exit code, or -1.
    int Finish(std::string* output, milliseconds limit = milliseconds(10000)) {
        const Clock::time_point deadline = Clock::now() + limit;
        if (outFd_ >= 0) {
            char buffer[65536];
            for (;;) {
                pollfd ready{outFd_, POLLIN, 0};
                const auto left =
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
                if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1) {
                    break;
                }
                const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                if (output != nullptr) {
                    output->append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return Wait(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    }

    int Wait(milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0 || Clock::now() >= deadline) {
                return -1;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    bool exited_ = false;
    std::thread writer_;
};

// The test's own view of the display.
class TestX {
public:
    explicit TestX(const char* display = nullptr) : c_(xcb_connect(display, nullptr)) {}
    ~TestX() { xcb_disconnect(c_); }
    TestX(const TestX&) = delete;
    TestX& operator=(const TestX&) = delete;

    bool Ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_connection_t* Get() const { return c_; }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
        std::free(reply);
        return atom;
    }

    xcb_window_t Owner() {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            c_, xcb_get_selection_owner(c_, Atom("CLIPBOARD")), nullptr);
        const xcb_window_t owner = reply != nullptr ? reply->owner : 0;
        std::free(reply);
        return owner;
    }

    // Waits until the clipboard's owner is another than `before`.
    bool WaitForOwnerOtherThan(xcb_window_t before) {
        const Clock::time_point deadline = Clock::now() + milliseconds(5000);
        while (Clock::now() < deadline) {
            const xcb_window_t owner = Owner();
            if (owner != 0 && owner != before) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    void ClearOwner() {
        xcb_set_selection_owner(c_, XCB_WINDOW_NONE, Atom("CLIPBOARD"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // The process that serves the clipboard, as its window says.
    pid_t OwnerPid() {
        const xcb_window_t owner = Owner();
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, owner, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

private:
    xcb_connection_t* c_;
};

// An xclip that serves bytes under one target, in the foreground.
std::unique_ptr<Child> OwnWithXclip(TestX& x, const std::string& target, const std::string& bytes) {
    const xcb_window_t before = x.Owner();
    static std::string data;
    data = bytes;
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
        &data, false);
    EXPECT_TRUE(x.WaitForOwnerOtherThan(before)) << "xclip did not take the clipboard";
    return child;
}

// What xclip reads for a target: (exit code, bytes).
std::pair<int, std::string> XclipRead(const char* target) {
    Child child({"xclip", "-o", "-selection", "clipboard", "-t", target}, nullptr, true);
    std::string output;
    const int code = child.Finish(&output);
    return {code, output};
}

class X11ClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        if (Display() == nullptr) {
            GTEST_SKIP() << "no DISPLAY: these tests need an X display (the test script starts one)";
        }
        if (!HaveProgram("xclip")) {
            GTEST_SKIP() << "xclip is not installed: it is the other side of these tests";
        }
        ASSERT_TRUE(x_.Ok()) << "cannot connect to " << Display();
    }
    void TearDown() override { x_.ClearOwner(); }

    X11ReadResult Read(std::size_t byteLimit = 1 << 20) {
        return ReadX11Clipboard(Display(), byteLimit, Within(kLimit));
    }

    void Write(const std::string& utf8) {
        ASSERT_EQ(WriteX11Clipboard(Display(), utf8, kLimit), X11WriteOutcome::Written);
    }

    TestX x_;
};

TEST_F(X11ClipboardTest, ReadsEveryKindOfOwner) {
    struct Row {
        const char* target;
        std::string bytes;
        Outcome outcome;
        std::string text;
        bool latin1;
    };
    const Row rows[] = {
        {"UTF8_STRING", "h\xC3\xA9llo \xE6\x97\xA5", Outcome::Text, "h\xC3\xA9llo \xE6\x97\xA5",
         false},
        {"text/plain;charset=UTF-8", "\xC3\xA9", Outcome::Text, "\xC3\xA9", false},
        {"STRING", "\xE9\xFC", Outcome::Text, "\xE9\xFC", true},
        {"text/plain", "plain", Outcome::Text, "plain", false},
        // xclip answers TEXT with the type TEXT: the bytes tell the encoding.
        {"TEXT", "\xC3\xA9", Outcome::Text, "\xC3\xA9", false},
        {"TEXT", "\xE9", Outcome::Text, "\xE9", true},
        {"COMPOUND_TEXT", "abc", Outcome::Unreadable, "", false},
        {"image/png", "\x89PNG", Outcome::NoText, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        auto owner = OwnWithXclip(x_, row.target, row.bytes);
        const X11ReadResult result = Read();
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.bytes, row.text);
        EXPECT_EQ(result.latin1, row.latin1);
    }
    x_.ClearOwner();
    EXPECT_EQ(Read().outcome, Outcome::Empty);
}

TEST_F(X11ClipboardTest, OtherProgramsReadWhatWasWritten) {
    const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    Write(text);
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, text));
    EXPECT_EQ(XclipRead("TEXT"), std::make_pair(0, text));
    EXPECT_EQ(XclipRead("text/plain;charset=utf-8"), std::make_pair(0, text));
    EXPECT_NE(XclipRead("STRING").first, 0);  // not Latin-1: refused
    EXPECT_NE(XclipRead("image/png").first, 0);
    EXPECT_EQ(XclipRead("TARGETS").second,
              "TARGETS\nMULTIPLE\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\nTEXT\n");
    const X11ReadResult back = Read();
    EXPECT_EQ(back.outcome, Outcome::Text);
    EXPECT_EQ(back.bytes, text);

    Write("caf\xC3\xA9");
    EXPECT_EQ(XclipRead("STRING"), std::make_pair(0, std::string("caf\xE9")));
    Write("");
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string()));
}

// The sockets a process holds open, by the kernel's names ("socket:[N]").
std::set<std::string> SocketsOf(const std::string& pid) {
    std::set<std::string> sockets;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + pid + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:", 0) == 0) {
            sockets.insert(target);
        }
    }
    return sockets;
}

// A write returns once the owner it forked has the connection, which it may
// still be taking over: the owner has settled once it is in a session of its
// own and holds that socket alone.
void AwaitOwnerSettled(pid_t owner) {
    const Clock::time_point start = Clock::now();
    while ((::getsid(owner) == ::getsid(0) || SocketsOf(std::to_string(owner)).size() != 1) &&
           SecondsSince(start) < 1.0) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST_F(X11ClipboardTest, TheOwnerIsDetachedAndExitsWhenAnotherProgramTakesOver) {
    // The owner's parent exits at once: as the reaper of orphans here, the
    // test can wait for the owner itself.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0);  // without close-on-exec, as a caller's pipe may be
    Write("owned");
    ::close(inherited[1]);
    const pid_t owner = x_.OwnerPid();
    ASSERT_GT(owner, 0);
    AwaitOwnerSettled(owner);
    EXPECT_NE(::getsid(owner), ::getsid(0));
    const std::string proc = "/proc/" + std::to_string(owner);
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), "/");
    int sockets = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd")) {
        const std::string target = fs::read_symlink(entry.path()).string();
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd <= 2) {
            EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
        } else {
            EXPECT_EQ(target.rfind("socket:", 0), 0u) << "descriptor " << fd << ": " << target;
            ++sockets;
        }
    }
    EXPECT_EQ(sockets, 1);  // its X connection alone
    // Our pipe's write end is closed everywhere: the owner does not hold it.
    char byte;
    EXPECT_EQ(::read(inherited[0], &byte, 1), 0);
    ::close(inherited[0]);

    auto other = OwnWithXclip(x_, "UTF8_STRING", "other");
    int status = 0;
    const Clock::time_point start = Clock::now();
    pid_t done = 0;
    while (done == 0 && SecondsSince(start) < 3) {
        done = ::waitpid(owner, &status, WNOHANG);
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(done, owner) << "the owner did not exit when it lost the clipboard";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(X11ClipboardTest, AWriteAfterAReadServesOnTheReadsConnection) {
    auto before = OwnWithXclip(x_, "UTF8_STRING", "before");
    const std::set<std::string> held = SocketsOf("self");
    ASSERT_EQ(Read().bytes, "before");
    std::set<std::string> kept = SocketsOf("self");
    for (const std::string& socket : held) {
        kept.erase(socket);
    }
    ASSERT_EQ(kept.size(), 1u) << "the read keeps its connection, and opens no other";
    Write("after");
    const pid_t owner = x_.OwnerPid();
    ASSERT_GT(owner, 0);
    AwaitOwnerSettled(owner);
    EXPECT_EQ(SocketsOf(std::to_string(owner)), kept);
    EXPECT_EQ(SocketsOf("self").count(*kept.begin()), 0u) << "the run let go of it";
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string("after")));
    EXPECT_EQ(XclipRead("TARGETS").second,
              "TARGETS\nMULTIPLE\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\nTEXT\nSTRING\n");
}

TEST_F(X11ClipboardTest, ACopyMadeBetweenTheReadAndTheWriteIsStillReplaced) {
    auto first = OwnWithXclip(x_, "UTF8_STRING", "first");
    ASSERT_EQ(Read().bytes, "first");
    // Later than any time the read saw: the owner must take the selection
    // with a time of its own.
    auto second = OwnWithXclip(x_, "UTF8_STRING", "second");
    Write("mine");
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string("mine")));
}

// The run takes the selection for the owner it forked: when the server
// refuses, the owner is sent away and the old text stays.
TEST_F(X11ClipboardTest, ATakeTheServerRefusesLeavesTheOldText) {
    struct Fault {
        Fault() { Platform::Posix::RefuseX11TakesForTesting(true); }
        ~Fault() { Platform::Posix::RefuseX11TakesForTesting(false); }
    } fault;
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "on the read's connection" : "on a connection of its own");
        auto old = OwnWithXclip(x_, "UTF8_STRING", "old text");
        const xcb_window_t oldOwner = x_.Owner();
        if (readFirst) {
            ASSERT_EQ(Read().bytes, "old text");
        } else {
            Platform::Posix::TakeX11Connection(nullptr);
        }
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(WriteX11Clipboard(Display(), "new text", kLimit), X11WriteOutcome::Failed);
        EXPECT_LT(SecondsSince(start), 1.0) << "its end is told at once";
        EXPECT_EQ(x_.Owner(), oldOwner);
        EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string("old text")));
        const X11ReadResult again = Read();
        EXPECT_EQ(again.outcome, Outcome::Text);
        EXPECT_EQ(again.bytes, "old text");
    }
}

// Numbered words, with a Japanese character between them unless `between` says otherwise.
std::string LargeText(std::size_t size, const char* between = " \xE3\x81\x82 ") {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += std::to_string(i) + (i % 16 == 15 ? "\n" : between);
    }
    text.resize(size);
    return text;
}

// Larger than one request of the server: incremental transfers, both ways.
TEST_F(X11ClipboardTest, SixteenMebibytesGoBothWaysExactly) {
    const std::string text = LargeText(16 * 1024 * 1024);
    Write(text);
    const std::pair<int, std::string> byXclip = XclipRead("UTF8_STRING");
    EXPECT_EQ(byXclip.first, 0);
    EXPECT_TRUE(byXclip.second == text) << byXclip.second.size() << " bytes";
    X11ReadResult back = Read(text.size() + 1);
    EXPECT_EQ(back.outcome, Outcome::Text);
    EXPECT_TRUE(back.bytes == text) << back.bytes.size() << " bytes";

    const std::string other = LargeText(16 * 1024 * 1024 + 3);
    auto owner = OwnWithXclip(x_, "UTF8_STRING", other);
    back = Read(other.size() + 1);
    EXPECT_EQ(back.outcome, Outcome::Text);
    EXPECT_TRUE(back.bytes == other) << back.bytes.size() << " bytes";

    // A read limit ends the transfer early.
    back = Read(1000);
    EXPECT_EQ(back.outcome, Outcome::Text);
    EXPECT_GE(back.bytes.size(), 1000u);
    EXPECT_EQ(back.bytes, other.substr(0, back.bytes.size()));
}

// A window of the test's that asks for conversions of the clipboard.
class Requestor {
public:
    explicit Requestor(TestX& x) : x_(x), c_(x.Get()) {
        window_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
    }
    ~Requestor() {
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;

    // Asks for target into property; the property of the answer, or 0.
    xcb_atom_t Convert(xcb_atom_t target, xcb_atom_t property) {
        xcb_convert_selection(c_, window_, x_.Atom("CLIPBOARD"), target, property,
                              XCB_CURRENT_TIME);
        xcb_flush(c_);
        xcb_atom_t answered = 0;
        WaitFor(XCB_SELECTION_NOTIFY, milliseconds(3000), &answered);
        return answered;
    }

    // The type and bytes of a property, deleted when `take`.
    std::pair<xcb_atom_t, std::string> Property(xcb_atom_t property, bool take) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_,
            xcb_get_property(c_, take ? 1 : 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             0x1FFFFFFF),
            nullptr);
        std::pair<xcb_atom_t, std::string> got{0, std::string()};
        if (reply != nullptr) {
            got.first = reply->type;
            got.second.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                              static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return got;
    }

    void Set(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }

    // Whether a new value of one of our properties comes within the time.
    bool NewValue(milliseconds limit) { return WaitFor(XCB_PROPERTY_NOTIFY, limit, nullptr); }

private:
    bool WaitFor(std::uint8_t type, milliseconds limit, xcb_atom_t* answered) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            xcb_generic_event_t* event;
            while ((event = xcb_poll_for_event(c_)) != nullptr) {
                const std::uint8_t got = event->response_type & 0x7F;
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                const bool wanted =
                    got == type && (type != XCB_PROPERTY_NOTIFY ||
                                    (notify->state == XCB_PROPERTY_NEW_VALUE &&
                                     notify->window == window_));
                if (wanted && answered != nullptr) {
                    *answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                }
                std::free(event);
                if (wanted) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

    TestX& x_;
    xcb_connection_t* c_;
    xcb_window_t window_;
};

// Takes the first chunk of an incremental transfer and then stops.
class StalledReader {
public:
    explicit StalledReader(TestX& x) : x_(x), reader_(x), property_(x.Atom("STALLED_READER")) {}

    // Starts the transfer and reads its first chunk, leaving it in place (so
    // the owner waits); false when it is no INCR one.
    bool Start() {
        reader_.Convert(x_.Atom("UTF8_STRING"), property_);
        if (TakeProperty() != x_.Atom("INCR")) {
            return false;
        }
        return NewValue(milliseconds(3000)) && reader_.Property(property_, false).first != 0;
    }

    // Whether the owner sends another chunk within the time.
    bool NewValue(milliseconds limit) { return reader_.NewValue(limit); }
    xcb_atom_t TakeProperty() { return reader_.Property(property_, true).first; }

private:
    TestX& x_;
    Requestor reader_;
    xcb_atom_t property_;
};

TEST_F(X11ClipboardTest, ReadersAtOnceAreServedWhileOneStalls) {
    const std::string text = LargeText(17 * 1024 * 1024);
    Write(text);
    StalledReader stalled(x_);
    ASSERT_TRUE(stalled.Start());

    X11ReadResult first, second;
    std::thread one([&] { first = Read(text.size() + 1); });
    std::thread two([&] { second = Read(text.size() + 1); });
    one.join();
    two.join();
    EXPECT_EQ(first.outcome, Outcome::Text);
    EXPECT_TRUE(first.bytes == text) << first.bytes.size() << " bytes";
    EXPECT_EQ(second.outcome, Outcome::Text);
    EXPECT_TRUE(second.bytes == text) << second.bytes.size() << " bytes";

    // Past the owner's limit the stalled transfer is gone: taking the chunk
    // brings no other, and the owner still serves.
    std::this_thread::sleep_for(milliseconds(3300));
    EXPECT_FALSE(stalled.NewValue(milliseconds(0)));
    stalled.TakeProperty();
    EXPECT_FALSE(stalled.NewValue(milliseconds(500)));
    EXPECT_EQ(XclipRead("TARGETS").first, 0);
}

TEST_F(X11ClipboardTest, AStoppedOwnerCountsAsUnreachableWithinTheLimit) {
    auto owner = OwnWithXclip(x_, "UTF8_STRING", "abc");
    ASSERT_EQ(::kill(owner->Pid(), SIGSTOP), 0);
    const Clock::time_point start = Clock::now();
    const X11ReadResult result = ReadX11Clipboard(Display(), 1000, Within(milliseconds(500)));
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_EQ(result.outcome, Outcome::TimedOut);
    ::kill(owner->Pid(), SIGCONT);
}

TEST_F(X11ClipboardTest, ATakeoverDuringATransferLetsItRunToItsClosingChunk) {
    const std::string text = LargeText(64 * 1024 * 1024);
    Write(text);
    Requestor reader(x_);
    const xcb_atom_t property = x_.Atom("TAKEOVER_READER");
    ASSERT_EQ(reader.Convert(x_.Atom("UTF8_STRING"), property), property);
    ASSERT_EQ(reader.Property(property, true).first, x_.Atom("INCR"));
    ASSERT_TRUE(reader.NewValue(milliseconds(3000)));
    std::string got = reader.Property(property, true).second;

    Write("other");  // taken over half-way
    const Clock::time_point start = Clock::now();
    bool closed = false;
    while (!closed && reader.NewValue(milliseconds(3000))) {
        const std::string chunk = reader.Property(property, true).second;
        closed = chunk.empty();
        got += chunk;
    }
    EXPECT_TRUE(closed) << "no closing chunk after " << got.size() << " bytes";
    EXPECT_TRUE(got == text) << got.size() << " bytes";
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string("other")));
}

// Whether a window holds `property` (xclip's reader answers into one of its
// windows' XCLIP_OUT) within the time: its transfer has begun then.
bool WaitForAnswerInto(TestX& x, const char* property, milliseconds limit) {
    xcb_connection_t* c = x.Get();
    const xcb_atom_t atom = x.Atom(property);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Clock::time_point deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        const int count = tree != nullptr ? xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t* children = tree != nullptr ? xcb_query_tree_children(tree) : nullptr;
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                nullptr);
            found = reply != nullptr && reply->type != XCB_ATOM_NONE;
            std::free(reply);
        }
        std::free(tree);
        if (found) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

TEST_F(X11ClipboardTest, ATakeoverDuringAnXclipReadLetsItGetEveryByte) {
    const std::string text = LargeText(64 * 1024 * 1024);
    Write(text);
    Child reader({"xclip", "-o", "-selection", "clipboard"}, nullptr, true);
    ASSERT_TRUE(WaitForAnswerInto(x_, "XCLIP_OUT", milliseconds(5000)));
    Write("other");
    const Clock::time_point start = Clock::now();
    std::string got;
    EXPECT_EQ(reader.Finish(&got, milliseconds(10000)), 0);
    EXPECT_TRUE(got == text) << got.size() << " bytes";
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(X11ClipboardTest, MultipleConvertsEachPairAndRefusesWhatItCannot) {
    const std::string text = "caf\xC3\xA9";
    Write(text);
    Requestor requestor(x_);
    const xcb_atom_t first = x_.Atom("MULTIPLE_FIRST"), second = x_.Atom("MULTIPLE_SECOND"),
                     third = x_.Atom("MULTIPLE_THIRD"), pairs = x_.Atom("MULTIPLE_PAIRS");
    requestor.Set(pairs, x_.Atom("ATOM_PAIR"),
                  {x_.Atom("UTF8_STRING"), first, x_.Atom("text/plain;charset=utf-8"), second,
                   x_.Atom("image/png"), third});
    ASSERT_EQ(requestor.Convert(x_.Atom("MULTIPLE"), pairs), pairs);
    EXPECT_EQ(requestor.Property(first, true).second, text);
    EXPECT_EQ(requestor.Property(second, true).second, text);
    EXPECT_EQ(requestor.Property(third, true).first, 0u);
    // The refused pair's property is None in the list.
    const std::string list = requestor.Property(pairs, true).second;
    std::vector<xcb_atom_t> answered(list.size() / 4);
    std::memcpy(answered.data(), list.data(), answered.size() * 4);
    EXPECT_EQ(answered, (std::vector<xcb_atom_t>{x_.Atom("UTF8_STRING"), first,
                                                 x_.Atom("text/plain;charset=utf-8"), second,
                                                 x_.Atom("image/png"), XCB_ATOM_NONE}));
}

// A text of exactly `size` bytes, with a four-byte character every fifth
// byte, so that pieces of any size but a multiple of five cut one.
std::string EmojiText(std::size_t size) {
    std::string text;
    text.reserve(size + 5);
    while (text.size() < size) {
        text += "a\xF0\x9F\x98\x80";
    }
    while (text.size() > size) {
        text.pop_back();
    }
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xF0) {
        text.pop_back();
    }
    text.append(size - text.size(), 'b');
    return text;
}

std::string AsciiText(std::size_t size) {
    return LargeText(size, " ");
}

// The first of these that runs and can import module, or empty.
std::string PythonWith(const char* module) {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import " + module + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return python;
        }
    }
    return std::string();
}

// What one reader of the clipboard gets, within limit.
std::pair<int, std::string> ReadWith(const std::vector<std::string>& argv,
                                     milliseconds limit = milliseconds(20000)) {
    Child child(argv, nullptr, true);
    std::string output;
    const int code = child.Finish(&output, limit);
    return {code, output};
}

// Tk refuses a property over 400,000 bytes, and garbles a character whose
// bytes two chunks share; xsel cuts one at 4,000,000 bytes.
TEST_F(X11ClipboardTest, TkAndXselReadEverySizeWhole) {
    const std::string python = PythonWith("tkinter");
    const bool xsel = HaveProgram("xsel");
    if (python.empty() || !xsel) {
        GTEST_SKIP() << "needs python3-tk and xsel, the readers checked here";
    }
    const std::string tk =
        "import sys, tkinter\n"
        "root = tkinter.Tk()\n"
        "root.withdraw()\n"
        "sys.stdout.buffer.write(root.clipboard_get().encode('utf-8', 'surrogatepass'))\n";
    struct Row {
        const char* reader;
        std::string text;
    };
    const Row rows[] = {
        {"tk", AsciiText(400004)},
        {"tk", EmojiText(4 * 1024 * 1024)},
        {"tk", AsciiText(16 * 1024 * 1024)},
        {"xsel", AsciiText(4000004)},
        {"xsel", EmojiText(16777184)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reader) + " " + std::to_string(row.text.size()));
        Write(row.text);
        const std::pair<int, std::string> got =
            std::string(row.reader) == "tk" ? ReadWith({python, "-c", tk})
                                            : ReadWith({"xsel", "-o", "-b"});
        EXPECT_EQ(got.first, 0);
        EXPECT_TRUE(got.second == row.text) << got.second.size() << " bytes";
    }
}

// xclip's owner serves nobody after a reader that left its transfer half-way.
TEST_F(X11ClipboardTest, AReadThatHasEnoughStillTakesTheTransferToItsEnd) {
    const std::string text = AsciiText(4 * 1024 * 1024);
    auto owner = OwnWithXclip(x_, "UTF8_STRING", text);
    const X11ReadResult cut = Read(1000);
    EXPECT_EQ(cut.outcome, Outcome::Text);
    EXPECT_EQ(cut.bytes, text.substr(0, cut.bytes.size()));
    const Clock::time_point start = Clock::now();
    const std::pair<int, std::string> after =
        ReadWith({"xclip", "-o", "-selection", "clipboard"}, milliseconds(2000));
    EXPECT_EQ(after.first, 0);
    EXPECT_TRUE(after.second == text) << after.second.size() << " bytes";
    EXPECT_LT(SecondsSince(start), 2.0);

    // The program itself, with the first profile's MaxLength far below 4 MiB:
    // it refuses the text, and the clipboard is left as it was.
    const fs::path config =
        fs::temp_directory_path() / ("quillory-wedge-" + std::to_string(::getpid()));
    fs::create_directories(config);
    const std::string command = "env -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + config.string() +
                                " XDG_CACHE_HOME=" + config.string() + " " + QUILLORY_PROGRAM +
                                " -wu 2>&1";
    std::string said;
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            said.append(buffer, n);
        }
        status = ::pclose(pipe);
    }
    fs::remove_all(config);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
    EXPECT_NE(said.find("more than MaxLength"), std::string::npos) << said;
    const Clock::time_point again = Clock::now();
    const std::pair<int, std::string> kept =
        ReadWith({"xclip", "-o", "-selection", "clipboard"}, milliseconds(2000));
    EXPECT_EQ(kept.first, 0);
    EXPECT_TRUE(kept.second == text) << kept.second.size() << " bytes";
    EXPECT_LT(SecondsSince(again), 2.0);
}

// An owner that sends its text by INCR, one chunk every `interval`.
class TrickleOwner {
public:
    TrickleOwner(const std::string& text, std::size_t chunk, milliseconds interval)
        : text_(text), chunk_(chunk), interval_(interval), thread_([this] { Run(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(5), [this] { return owning_; });
    }
    ~TrickleOwner() {
        stop_ = true;
        thread_.join();
    }
    TrickleOwner(const TrickleOwner&) = delete;
    TrickleOwner& operator=(const TrickleOwner&) = delete;

    bool Owning() const { return owning_; }

private:
    void Run() {
        TestX x;
        xcb_connection_t* c = x.Get();
        const xcb_atom_t clipboard = x.Atom("CLIPBOARD"), targets = x.Atom("TARGETS"),
                         utf8 = x.Atom("UTF8_STRING"), incr = x.Atom("INCR");
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window,
                          xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            owning_ = x.Owner() == window;
        }
        ready_.notify_all();
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        std::size_t sent = 0;
        bool due = false;
        Clock::time_point when;
        while (!stop_) {
            xcb_flush(c);
            pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&ready, 1, 20);
            if (due && Clock::now() >= when) {
                const std::size_t count = std::min(chunk_, text_.size() - sent);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8,
                                    static_cast<std::uint32_t>(count), text_.data() + sent);
                sent += count;
                due = false;
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const std::uint8_t type = event->response_type & 0x7F;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                    xcb_selection_notify_event_t notify{};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.time = request->time;
                    notify.requestor = request->requestor;
                    notify.selection = request->selection;
                    notify.target = request->target;
                    notify.property = request->property;
                    if (request->target == targets) {
                        const xcb_atom_t offered[] = {targets, utf8};
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor,
                                            request->property, XCB_ATOM_ATOM, 32, 2, offered);
                    } else if (request->target == utf8) {
                        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK,
                                                     &events);
                        const std::uint32_t size = static_cast<std::uint32_t>(text_.size());
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor,
                                            request->property, incr, 32, 1, &size);
                        requestor = request->requestor;
                        property = request->property;
                        sent = 0;
                    } else {
                        notify.property = XCB_ATOM_NONE;
                    }
                    char bytes[32] = {};
                    std::memcpy(bytes, &notify, sizeof notify);
                    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, bytes);
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (notify->window == requestor && notify->atom == property &&
                        notify->state == XCB_PROPERTY_DELETE) {
                        due = true;
                        when = Clock::now() + interval_;
                    }
                }
                std::free(event);
            }
        }
    }

    const std::string text_;
    const std::size_t chunk_;
    const milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool owning_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The silence limit counts the time without progress, not the transfer; the
// overall limit counts the transfer.
TEST_F(X11ClipboardTest, ASlowOwnerIsReadWholeAndOnlyTheOverallLimitEndsIt) {
    const std::string text = AsciiText(39 * 1000);
    {
        // 39 chunks and the closing one, one every half second: 20 seconds.
        TrickleOwner owner(text, 1000, milliseconds(500));
        ASSERT_TRUE(owner.Owning());
        const X11ReadResult read = Read(text.size() + 1);
        EXPECT_EQ(read.outcome, Outcome::Text);
        EXPECT_TRUE(read.bytes == text) << read.bytes.size() << " bytes";
    }
    TrickleOwner owner(text, 1000, milliseconds(200));
    ASSERT_TRUE(owner.Owning());
    const Clock::time_point start = Clock::now();
    const X11ReadResult cut = ReadX11Clipboard(Display(), text.size() + 1,
                                               Within(milliseconds(1000), milliseconds(1500)));
    EXPECT_EQ(cut.outcome, Outcome::TookTooLong);
    EXPECT_LT(SecondsSince(start), 2.5);
}

// What the loader says a run of the program loads (its LD_DEBUG lines);
// `unset` names variables the run goes without.
std::string LoadedByRun(const std::string& unset, const fs::path& config,
                        const std::string& arguments) {
    const std::string command = "env -u WAYLAND_DISPLAY " + unset + " XDG_CONFIG_HOME=" +
                                config.string() + " XDG_CACHE_HOME=" + config.string() +
                                " LD_DEBUG=files " + QUILLORY_PROGRAM + " " + arguments +
                                " 2>&1 >/dev/null";
    std::string said;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            said.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return said;
}

// The program speaks X11 itself: a run on X11 loads no display library.
TEST_F(X11ClipboardTest, ARunOnX11LoadsNoDisplayLibrary) {
    const fs::path config =
        fs::temp_directory_path() / ("quillory-loaded-" + std::to_string(::getpid()));
    fs::create_directories(config);
    auto owner = OwnWithXclip(x_, "UTF8_STRING", "loaded");
    const std::string onX11 = LoadedByRun("", config, "-wu");
    EXPECT_NE(onX11.find("libc.so.6"), std::string::npos) << onX11;
    EXPECT_EQ(onX11.find("libxcb"), std::string::npos) << onX11;
    EXPECT_EQ(onX11.find("libX"), std::string::npos) << onX11;
    EXPECT_EQ(onX11.find("libwayland-client"), std::string::npos) << onX11;
    EXPECT_EQ(XclipRead("UTF8_STRING"), std::make_pair(0, std::string("LOADED")));
    const std::string nowhere = LoadedByRun("-u DISPLAY", config, "-t x -o");
    EXPECT_NE(nowhere.find("libc.so.6"), std::string::npos) << nowhere;
    EXPECT_EQ(nowhere.find("libxcb"), std::string::npos) << nowhere;
    EXPECT_EQ(nowhere.find("libwayland"), std::string::npos) << nowhere;
    fs::remove_all(config);
}

// The owner gives back what it inherited from the run: the real program,
// with its whole read and conversion behind it, checked by its resident size.
TEST_F(X11ClipboardTest, TheOwnerHoldsTheTextAndLittleElse) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's allocator and shadow memory are not the program's";
#endif
    const fs::path folder =
        fs::temp_directory_path() / ("quillory-owner-size-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path program = folder / "quillory";
    fs::copy_file(QUILLORY_PROGRAM, program, fs::copy_options::overwrite_existing);
    std::string latin1;  // UTF-8 of characters that Latin-1 has: offered as STRING too
    while (latin1.size() < 16 * 1024 * 1024) {
        latin1 += "caf\xC3\xA9 na\xC3\xAF" "ve \xC3\xBC" "ber\n";
    }
    struct Row {
        const char* what;
        std::string text;
    };
    const Row rows[] = {
        {"16 MiB of ASCII", AsciiText(16 * 1024 * 1024)},
        {"16 MiB of Latin-1", latin1},
        {"16 MiB with emoji", EmojiText(16 * 1024 * 1024)},
        {"64 MiB", LargeText(64 * 1024 * 1024)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path file = folder / "text.txt";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.text;
        const xcb_window_t before = x_.Owner();
        Child run({program.string(), "-i", file.string(), "-c"}, nullptr, false);
        ASSERT_EQ(run.Wait(milliseconds(20000)), 0);
        ASSERT_TRUE(x_.WaitForOwnerOtherThan(before));
        const pid_t owner = x_.OwnerPid();
        ASSERT_GT(owner, 0);
        // Given back right after it took the clipboard: ask it something first.
        EXPECT_EQ(XclipRead("TARGETS").first, 0);
        std::ifstream status("/proc/" + std::to_string(owner) + "/status");
        std::string line;
        long kilobytes = -1;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                kilobytes = std::atol(line.c_str() + 6);
            }
        }
        EXPECT_GT(kilobytes, 0);
        EXPECT_LE(kilobytes * 1024, static_cast<long>(row.text.size()) + 4000000)
            << kilobytes << " kB for a text of " << row.text.size() << " bytes";
        // It serves the text whole after giving the rest back.
        const std::pair<int, std::string> back = XclipRead("UTF8_STRING");
        EXPECT_TRUE(back.second == row.text) << back.second.size() << " bytes";
    }
    fs::remove_all(folder);
}

// A private X server, optionally wanting a cookie.
class PrivateServer {
public:
    explicit PrivateServer(const std::string& authFile = std::string()) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(ready[1]),
                                         "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24"};
        if (!authFile.empty()) {
            argv.push_back("-auth");
            argv.push_back(authFile);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(ready[0]);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp("Xvfb", args.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        char c;
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        }
    }
    ~PrivateServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::string& Name() const { return name_; }
    int Number() const { return std::atoi(name_.c_str() + 1); }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class X11ServerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("Xvfb")) {
            GTEST_SKIP() << "Xvfb is not installed: these tests start X servers of their own";
        }
    }
};

TEST_F(X11ServerTest, AServerThatNeverAnswersCountsAsUnreachableWithinTheLimit) {
    PrivateServer server;
    ASSERT_FALSE(server.Name().empty());
    ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadX11Clipboard(server.Name().c_str(), 1000, Within(milliseconds(500))).outcome,
              Outcome::TimedOut);
    EXPECT_LT(SecondsSince(start), 1.5);
    start = Clock::now();
    EXPECT_EQ(WriteX11Clipboard(server.Name().c_str(), "x", milliseconds(500)),
              X11WriteOutcome::TimedOut);
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(X11ServerTest, TheOwnerExitsWhenTheServerGoesAway) {
    PrivateServer server;
    ASSERT_FALSE(server.Name().empty());
    ASSERT_EQ(WriteX11Clipboard(server.Name().c_str(), "served", kLimit),
              X11WriteOutcome::Written);
    pid_t owner;
    {
        TestX x(server.Name().c_str());
        ASSERT_TRUE(x.Ok());
        owner = x.OwnerPid();
    }
    ASSERT_GT(owner, 0);
    ASSERT_EQ(::kill(server.Pid(), SIGKILL), 0);
    // The owner is a child of this process, which reaps it here.
    int status = 0;
    pid_t done = 0;
    const Clock::time_point start = Clock::now();
    while (done == 0 && SecondsSince(start) < 3) {
        done = ::waitpid(owner, &status, WNOHANG);
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(done, owner) << "the owner outlived its server";
}

TEST_F(X11ServerTest, NoServerIsToldApartAtOnce) {
    PrivateServer server;
    ASSERT_FALSE(server.Name().empty());
    const std::string gone = ":" + std::to_string(server.Number() + 7000);
    for (const std::string& display : {gone, std::string("no-colon"), std::string(":x")}) {
        SCOPED_TRACE(display);
        const Clock::time_point start = Clock::now();
        const X11ReadResult result = ReadX11Clipboard(display.c_str(), 1000, Within(kLimit));
        EXPECT_EQ(result.outcome, Outcome::NoServer);
        EXPECT_FALSE(result.reason.empty());
        std::string reason;
        EXPECT_EQ(WriteX11Clipboard(display.c_str(), "x", kLimit, &reason),
                  X11WriteOutcome::NoServer);
        EXPECT_EQ(reason, result.reason);
        EXPECT_LT(SecondsSince(start), 1.0);
    }
    // The same server by other spellings of its name.
    for (const std::string& display :
         {server.Name() + ".0", "unix" + server.Name(), "unix/" + server.Name()}) {
        SCOPED_TRACE(display);
        EXPECT_EQ(ReadX11Clipboard(display.c_str(), 1000, Within(kLimit)).outcome, Outcome::Empty);
    }
}

void Put16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}
void PutField(std::string& out, const std::string& field) {
    Put16(out, field.size());
    out += field;
}

// One Xauthority entry, as the X tools write them.
std::string AuthorityEntry(std::uint16_t family, const std::string& address,
                           const std::string& number, const std::string& cookie) {
    std::string out;
    Put16(out, family);
    PutField(out, address);
    PutField(out, number);
    PutField(out, "MIT-MAGIC-COOKIE-1");
    PutField(out, cookie);
    return out;
}

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST_F(X11ServerTest, AServerThatWantsACookieGetsTheOneFiledForIt) {
    const fs::path folder = fs::temp_directory_path() / ("quillory-auth-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string cookie(16, '\x5A');
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::ofstream(folder / "server", std::ios::binary)
        << AuthorityEntry(256, host, "0", cookie);  // the server takes any entry's cookie
    PrivateServer server((folder / "server").string());
    ASSERT_FALSE(server.Name().empty());
    const std::string number = std::to_string(server.Number());

    struct Row {
        const char* why;
        std::string file;
        Outcome outcome;
    };
    const Row rows[] = {
        {"filed under this host", AuthorityEntry(256, "elsewhere", number, std::string(16, 'x')) +
                                      AuthorityEntry(256, host, number, cookie),
         Outcome::Empty},
        {"filed for any address", AuthorityEntry(65535, "", number, cookie), Outcome::Empty},
        {"filed for any display", AuthorityEntry(256, host, "", cookie), Outcome::Empty},
        {"another display's", AuthorityEntry(256, host, number + "1", cookie), Outcome::NoServer},
        {"a wrong cookie", AuthorityEntry(256, host, number, std::string(16, 'x')),
         Outcome::NoServer},
        {"a file cut short", AuthorityEntry(256, host, number, cookie).substr(0, 20),
         Outcome::NoServer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::ofstream(folder / "client", std::ios::binary | std::ios::trunc) << row.file;
        const ScopedVariable authority("XAUTHORITY", (folder / "client").string());
        testing::internal::CaptureStderr();
        const X11ReadResult result = ReadX11Clipboard(server.Name().c_str(), 1000, Within(kLimit));
        // The server's reason is the caller's to tell, in its own line.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result.outcome, row.outcome);
        if (row.outcome == Outcome::NoServer) {
            EXPECT_TRUE(result.reason.find("uthoriz") != std::string::npos ||
                        result.reason.find("COOKIE") != std::string::npos)
                << result.reason;
        }
    }
    fs::remove_all(folder);
}

}  // namespace
