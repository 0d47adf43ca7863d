#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/posix/wayland/offer_types.h"
#include "platform/posix/wayland/send_queue.h"

// The Wayland clipboard's choices that need no compositor: which offered
// type the text is read as, and the owner's transfers into readers' pipes.

namespace {

using Platform::Posix::ChooseOfferType;
using Platform::Posix::OfferChoice;
using Platform::Posix::OwnerOfferTypes;
using Platform::Posix::SendQueue;
using Kind = OfferChoice::Kind;
using Form = OfferChoice::Form;

struct ChoiceCase {
    std::vector<std::string> types;
    Kind kind;
    std::size_t index;
    Form form;
};

TEST(ChooseOfferType, PicksTheBestTextType) {
    const ChoiceCase cases[] = {
        {{}, Kind::Empty, 0, Form::Utf8},
        {{"image/png"}, Kind::NoText, 0, Form::Utf8},
        {{"image/png", "text/html"}, Kind::NoText, 0, Form::Utf8},
        // Only in a character set that is not read here.
        {{"text/plain;charset=iso-8859-15"}, Kind::Unreadable, 0, Form::Utf8},
        {{"text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}, Kind::Text, 2, Form::Utf8},
        {{"text/plain", "Text/Plain; Charset=\"UTF-8\""}, Kind::Text, 1, Form::Utf8},
        {{"STRING", "TEXT", "UTF8_STRING"}, Kind::Text, 2, Form::Utf8},
        {{"text/plain", "STRING", "TEXT"}, Kind::Text, 2, Form::ByContent},
        {{"image/png", "text/plain", "STRING"}, Kind::Text, 2, Form::Latin1},
        {{"image/png", "text/plain"}, Kind::Text, 1, Form::Utf8},
        // An unknown character set beside a readable type does not matter.
        {{"text/plain;charset=utf-16", "text/plain"}, Kind::Text, 1, Form::Utf8},
    };
    for (const ChoiceCase& c : cases) {
        std::string names;
        for (const std::string& type : c.types) {
            names += "[" + type + "]";
        }
        SCOPED_TRACE(names);
        const OfferChoice choice = ChooseOfferType(c.types);
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind == Kind::Text) {
            EXPECT_EQ(choice.index, c.index);
            EXPECT_EQ(choice.form, c.form);
        }
    }
}

TEST(OwnerOfferTypes, OffersStringOnlyForLatin1Text) {
    const std::vector<const char*> utf8 = OwnerOfferTypes(false);
    const std::vector<const char*> latin1 = OwnerOfferTypes(true);
    ASSERT_EQ(utf8.size() + 1, latin1.size());
    EXPECT_STREQ(utf8.front(), "text/plain;charset=utf-8");
    EXPECT_STREQ(latin1.back(), "STRING");
}

// A pipe whose read end the test holds; the write end goes to the queue.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) {
            ::close(read);
        }
    }
    std::string Drain() {
        const int flags = ::fcntl(read, F_GETFL);
        ::fcntl(read, F_SETFL, flags | O_NONBLOCK);
        std::string got;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::fcntl(read, F_SETFL, flags);
        return got;
    }
    bool AtEnd() {
        char c;
        return ::read(read, &c, 1) == 0;
    }
};

using Clock = SendQueue::Clock;
constexpr std::chrono::milliseconds kStall{3000};

TEST(SendQueue, FillsEveryReaderToTheEndWhileAStalledOneIsDropped) {
    const std::string text(3 * 1024 * 1024 + 7, 'x');
    Pipe taking;
    Pipe stalled;
    SendQueue queue(kStall);
    Clock::time_point now = Clock::now();
    queue.Add(taking.write, text, now);
    queue.Add(stalled.write, text, now);
    std::string got;
    // The taking reader drains its pipe between steps; the stalled one never reads.
    for (int step = 0; step < 10000 && got.size() < text.size(); ++step) {
        queue.Send(now);
        got += taking.Drain();
        now += std::chrono::milliseconds(1);
        queue.DropStalled(now);
    }
    EXPECT_EQ(got.size(), text.size());
    EXPECT_EQ(got, text);
    EXPECT_TRUE(taking.AtEnd()) << "the finished transfer closes its pipe";
    ASSERT_EQ(queue.Size(), 1U);
    Clock::time_point due;
    ASSERT_TRUE(queue.NextDeadline(due));
    queue.DropStalled(due);
    EXPECT_EQ(queue.Size(), 0U);
    stalled.Drain();
    EXPECT_TRUE(stalled.AtEnd()) << "a dropped reader sees the end of its pipe";
}

TEST(SendQueue, AReaderThatGoesAwayEndsItsTransferAlone) {
    const std::string text(3 * 1024 * 1024, 'y');  // more than a pipe holds
    Pipe gone;
    Pipe staying;
    SendQueue queue(kStall);
    const Clock::time_point now = Clock::now();
    queue.Add(gone.write, text, now);
    queue.Add(staying.write, text, now);
    ::close(gone.read);
    gone.read = -1;
    // EPIPE for the first: the owner ignores SIGPIPE, and so does this test.
    const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    queue.Send(now);
    ::signal(SIGPIPE, previous);
    EXPECT_EQ(queue.Size(), 1U);
    const std::string first = staying.Drain();
    EXPECT_FALSE(first.empty());
}

TEST(SendQueue, AnEmptyTextEndsAtOnce) {
    const std::string empty;
    Pipe reader;
    SendQueue queue(kStall);
    queue.Add(reader.write, empty, Clock::now());
    queue.Send(Clock::now());
    EXPECT_EQ(queue.Size(), 0U);
    EXPECT_TRUE(reader.AtEnd());
}

}  // namespace
