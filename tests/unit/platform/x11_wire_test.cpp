#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/x11/wire.h"

// The X11 wire layer against a fake server: the other end of a socket pair,
// whose bytes the tests write and read by hand.

namespace {

using Platform::Posix::ParsePropertyReply;
using Platform::Posix::ParseSetupReply;
using Platform::Posix::X11Event;
using Platform::Posix::X11PropertyValue;
using Platform::Posix::X11Reply;
using Platform::Posix::X11Setup;
using Platform::Posix::X11SetupStatus;
using Platform::Posix::X11Wire;
using Platform::Posix::X11WireState;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

template <typename Buffer>
void Put16(Buffer& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    std::memcpy(&b[at], &v, 2);
}
template <typename Buffer>
void Put32(Buffer& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    std::memcpy(&b[at], &v, 4);
}
void Append(Bytes& b, const std::string& text) {
    const std::size_t at = b.size();
    b.resize(at + text.size());
    if (!text.empty()) std::memcpy(&b[at], text.data(), text.size());
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// A set-up reply that accepts, with `screens` screens of one depth and one
// visual each, roots 0x100, 0x101...
Bytes Accepting(int screens, std::uint32_t mask = 0x001FFFFF) {
    Bytes b(8);
    b[0] = 1;
    Put16(b, 2, 11);
    Put32(b, 12, 0x00400000);  // id base
    Put32(b, 16, mask);
    const std::string vendor = "vendor";  // padded to 8
    Put16(b, 24, static_cast<std::uint16_t>(vendor.size()));
    Put16(b, 26, 65535);  // maximum request length, in words
    b.resize(40);
    b[28] = static_cast<std::uint8_t>(screens);
    b[29] = 1;  // one pixmap format
    Append(b, vendor);
    b.resize(48 + 8);
    for (int s = 0; s < screens; ++s) {
        const std::size_t at = b.size();
        b.resize(at + 40);
        Put32(b, at, 0x100u + static_cast<std::uint32_t>(s));
        b[at + 39] = 1;  // depths
        const std::size_t depth = b.size();
        b.resize(depth + 8 + 24);
        b[depth] = 24;
        Put16(b, depth + 2, 1);  // visuals
    }
    Put16(b, 6, static_cast<std::uint16_t>((b.size() - 8) / 4));
    return b;
}

Bytes Refusing(std::uint8_t status, const std::string& reason) {
    Bytes b(8);
    b[0] = status;
    b[1] = status == 0 ? static_cast<std::uint8_t>(reason.size()) : 0;
    Append(b, reason);
    b.resize(8 + (reason.size() + 3) / 4 * 4);
    Put16(b, 6, static_cast<std::uint16_t>((b.size() - 8) / 4));
    return b;
}

TEST(X11Setup, ReadsTheSetupAndRefusesWhatDoesNotFit) {
    X11Setup setup;
    std::string reason;
    Bytes two = Accepting(2);
    ASSERT_EQ(ParseSetupReply(two.data(), two.size(), setup, reason), X11SetupStatus::Accepted);
    EXPECT_EQ(setup.idBase, 0x00400000u);
    EXPECT_EQ(setup.idMask, 0x001FFFFFu);
    EXPECT_EQ(setup.maximumRequestBytes, 65535u * 4);
    EXPECT_EQ(setup.roots, (std::vector<std::uint32_t>{0x100, 0x101}));

    Bytes failed = Refusing(0, "No protocol specified\n");
    EXPECT_EQ(ParseSetupReply(failed.data(), failed.size(), setup, reason),
              X11SetupStatus::Refused);
    EXPECT_EQ(reason, "No protocol specified");
    Bytes authenticate = Refusing(2, "Invalid MIT-MAGIC-COOKIE-1 key");
    EXPECT_EQ(ParseSetupReply(authenticate.data(), authenticate.size(), setup, reason),
              X11SetupStatus::Refused);
    EXPECT_EQ(reason, "Invalid MIT-MAGIC-COOKIE-1 key");

    struct Garbled {
        const char* why;
        Bytes bytes;
    };
    Bytes cut = Accepting(2);
    cut.resize(cut.size() - 4);
    Put16(cut, 6, static_cast<std::uint16_t>((cut.size() - 8) / 4));  // the length agrees
    Bytes manyVisuals = Accepting(1);
    Put16(manyVisuals, manyVisuals.size() - 32 + 2, 0xFFFF);
    Bytes longVendor = Accepting(1);
    Put16(longVendor, 24, 0xFFFF);
    Bytes manyScreens = Accepting(1);
    manyScreens[28] = 255;
    Bytes lengthDisagrees = Accepting(1);
    lengthDisagrees.pop_back();
    Bytes unknown = Accepting(1);
    unknown[0] = 7;
    const Garbled rows[] = {
        {"a screen cut short", cut},
        {"more visuals than bytes", manyVisuals},
        {"a vendor longer than the reply", longVendor},
        {"more screens than bytes", manyScreens},
        {"a length that disagrees", lengthDisagrees},
        {"no ids to use", Accepting(1, 0)},
        {"an unknown status", unknown},
        {"a head cut short", Bytes(5)},
    };
    for (const Garbled& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(ParseSetupReply(row.bytes.data(), row.bytes.size(), setup, reason),
                  X11SetupStatus::Garbled);
    }
}

TEST(X11Setup, APropertyValueMustFitItsReply) {
    struct Row {
        const char* why;
        std::uint8_t format;
        std::uint32_t units;
        std::size_t extra;  // bytes after the 32
        bool ok;
        std::size_t size;
    };
    const Row rows[] = {
        {"bytes", 8, 5, 8, true, 5},
        {"32-bit items", 32, 2, 8, true, 8},
        {"none", 0, 0, 0, true, 0},
        {"more items than bytes", 32, 3, 8, false, 0},
        {"a length near 2^32", 32, 0xFFFFFFFF, 8, false, 0},
        {"an unknown format", 12, 1, 8, false, 0},
        {"items without a format", 0, 1, 8, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        X11Reply reply;
        reply.bytes.assign(32 + row.extra, 0);
        reply.bytes[0] = 1;
        reply.bytes[1] = row.format;
        Put32(reply.bytes, 8, 31);
        Put32(reply.bytes, 16, row.units);
        X11PropertyValue value;
        EXPECT_EQ(ParsePropertyReply(reply, value), row.ok);
        if (row.ok) {
            EXPECT_EQ(value.size, row.size);
            EXPECT_EQ(value.type, 31u);
        }
    }
    X11Reply tooShort;
    tooShort.bytes.assign(20, 0);
    X11PropertyValue value;
    EXPECT_FALSE(ParsePropertyReply(tooShort, value));
}

// A wire set up against a fake server at the socket pair's other end.
class X11WireTest : public testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        server_ = ends[1];
        wire_ = std::make_unique<X11Wire>(ends[0]);
        Write(Accepting(1));
        std::string reason;
        ASSERT_EQ(wire_->Setup("MIT-MAGIC-COOKIE-1", std::string(16, 'c'),
                               X11Wire::Clock::now() + milliseconds(2000), reason),
                  X11Wire::SetupOutcome::Accepted);
        const Bytes request = Read(12 + 20 + 16);
        EXPECT_EQ(request[0], 'l');
        EXPECT_EQ(std::string(request.begin() + 12, request.begin() + 30), "MIT-MAGIC-COOKIE-1");
    }
    void TearDown() override { ::close(server_); }

    void Write(const Bytes& bytes) {
        ASSERT_EQ(::write(server_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    Bytes Read(std::size_t n) {
        Bytes bytes(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(server_, bytes.data() + got, n - got);
            if (r <= 0) {
                ADD_FAILURE() << "the fake server read " << got << " of " << n;
                break;
            }
            got += static_cast<std::size_t>(r);
        }
        return bytes;
    }
    // A packet of kind (0 error, 1 reply, else an event) with a sequence and
    // `extra` bytes after the 32.
    static Bytes Packet(std::uint8_t kind, std::uint16_t sequence, std::uint32_t value = 0,
                        const std::string& extra = std::string()) {
        Bytes b(32);
        b[0] = kind;
        Put16(b, 2, sequence);
        if (kind == 1) {
            Put32(b, 4, static_cast<std::uint32_t>((extra.size() + 3) / 4));
        }
        Put32(b, 8, value);
        Append(b, extra);
        b.resize(32 + (extra.size() + 3) / 4 * 4);
        return b;
    }
    void Flush() { ASSERT_TRUE(wire_->Flush()); }

    int server_ = -1;
    std::unique_ptr<X11Wire> wire_;
};

TEST_F(X11WireTest, RequestsGoOutAsTheProtocolLaysThemOut) {
    EXPECT_EQ(wire_->GenerateId(), 0x00400001u);
    EXPECT_EQ(wire_->GenerateId(), 0x00400002u);
    const std::uint32_t atom = wire_->InternAtom("CLIPBOARD");
    wire_->ChangeProperty(0, 0x00400001, 77, 31, 8, "abcde", 5);
    wire_->ConvertSelection(0x00400001, 1, 2, 3, 0);
    EXPECT_EQ(atom, 1u);
    Flush();
    const Bytes intern = Read(8 + 12);
    EXPECT_EQ(intern[0], 16);
    EXPECT_EQ(Get32(intern, 0) >> 16, 5u);  // length in words
    EXPECT_EQ(std::string(intern.begin() + 8, intern.begin() + 17), "CLIPBOARD");
    const Bytes change = Read(24 + 8);
    EXPECT_EQ(change[0], 18);
    EXPECT_EQ(Get32(change, 0) >> 16, 8u);
    EXPECT_EQ(Get32(change, 8), 77u);
    EXPECT_EQ(change[16], 8);
    EXPECT_EQ(Get32(change, 20), 5u);
    EXPECT_EQ(std::string(change.begin() + 24, change.begin() + 29), "abcde");
    const Bytes convert = Read(24);
    EXPECT_EQ(convert[0], 24);
    EXPECT_EQ(Get32(convert, 0) >> 16, 6u);

    // A request larger than the server takes breaks the connection here.
    const std::string huge(65535 * 4, 'x');
    wire_->ChangeProperty(0, 1, 2, 3, 8, huge.data(), huge.size());
    EXPECT_FALSE(wire_->Flush());
}

TEST_F(X11WireTest, RepliesFindTheirRequestsAcrossTheSixteenBitWrap) {
    X11WireState state = wire_->State();
    state.sent = state.read = state.lastWithReply = 0x1FFFD;
    wire_->Resume(state);
    const std::uint32_t first = wire_->InternAtom("A");      // 0x1FFFE
    wire_->DeleteProperty(1, 2);                             // 0x1FFFF
    const std::uint32_t second = wire_->GetSelectionOwner(3);  // 0x20000
    const std::uint32_t third = wire_->GetInputFocus();        // 0x20001
    EXPECT_EQ(second, 0x20000u);
    Flush();
    // Out of the socket at once: an event, the first reply, the error of the
    // void request, an error for the second, and the third's reply.
    Bytes all;
    for (const Bytes& p : {Packet(28, 0xFFFD, 9), Packet(1, 0xFFFE, 42), Packet(0, 0xFFFF, 5),
                           Packet(0, 0x0000, 6), Packet(1, 0x0001, 0, "abcd")}) {
        all.insert(all.end(), p.begin(), p.end());
    }
    Write(all);
    ASSERT_TRUE(wire_->ReadReady());
    X11Reply reply;
    EXPECT_EQ(wire_->TakeReply(third, reply), X11Wire::Answer::Reply);
    EXPECT_EQ(reply.bytes.size(), 36u);
    EXPECT_EQ(wire_->TakeReply(second, reply), X11Wire::Answer::Failed);
    EXPECT_EQ(wire_->TakeReply(first, reply), X11Wire::Answer::Reply);
    EXPECT_EQ(reply.Card32(8), 42u);
    EXPECT_EQ(wire_->TakeReply(first, reply), X11Wire::Answer::Failed) << "taken once";
    // The event and the void request's error, in the order they came.
    X11Event event;
    ASSERT_TRUE(wire_->TakeEvent(event));
    EXPECT_EQ(event.Type(), 28);
    ASSERT_TRUE(wire_->TakeEvent(event));
    EXPECT_EQ(event.Type(), 0);
    EXPECT_FALSE(wire_->TakeEvent(event));
    EXPECT_FALSE(wire_->HasError());
}

TEST_F(X11WireTest, APacketInPiecesWaitsAndAGarbledOneBreaksTheConnection) {
    const std::uint32_t asked = wire_->GetProperty(false, 1, 2, 0, 0, 100);
    Flush();
    const Bytes reply = Packet(1, 1, 0, std::string(1000, 'v'));
    Write(Bytes(reply.begin(), reply.begin() + 20));
    ASSERT_TRUE(wire_->ReadReady());
    X11Reply got;
    EXPECT_EQ(wire_->TakeReply(asked, got), X11Wire::Answer::Pending);
    Write(Bytes(reply.begin() + 20, reply.end()));
    ASSERT_TRUE(wire_->ReadReady());
    EXPECT_EQ(wire_->TakeReply(asked, got), X11Wire::Answer::Reply);
    EXPECT_EQ(got.bytes.size(), 1032u);

    // A large one goes into a buffer of its own, piece by piece, with an
    // event behind it in the last piece.
    const std::uint32_t large = wire_->GetProperty(false, 1, 2, 0, 0, 100000);
    Flush();
    std::string value(300000, 'w');
    value[299999] = 'z';
    Bytes both = Packet(1, 2, 0, value);
    const Bytes event = Packet(28, 2, 5);
    both.insert(both.end(), event.begin(), event.end());
    for (std::size_t at = 0; at < both.size(); at += 70000) {
        Write(Bytes(both.begin() + static_cast<std::ptrdiff_t>(at),
                    both.begin() + static_cast<std::ptrdiff_t>(std::min(at + 70000, both.size()))));
        ASSERT_TRUE(wire_->ReadReady());
    }
    ASSERT_EQ(wire_->TakeReply(large, got), X11Wire::Answer::Reply);
    X11PropertyValue property;
    got.bytes[1] = 8;
    Put32(got.bytes, 16, 300000);
    ASSERT_TRUE(ParsePropertyReply(got, property));
    EXPECT_EQ(std::string(property.data, property.size), value);
    X11Event after;
    ASSERT_TRUE(wire_->TakeEvent(after));
    EXPECT_EQ(after.Card32(8), 5u);

    // A reply that says it is larger than any read may be.
    const std::uint32_t next = wire_->GetInputFocus();
    Flush();
    Bytes huge = Packet(1, 3);
    Put32(huge, 4, 0x40000000);
    Write(huge);
    EXPECT_FALSE(wire_->ReadReady());
    EXPECT_TRUE(wire_->HasError());
    EXPECT_EQ(wire_->TakeReply(next, got), X11Wire::Answer::Failed);
}

TEST_F(X11WireTest, AServerThatGoesAwayMidPacketBreaksTheConnection) {
    const std::uint32_t asked = wire_->GetInputFocus();
    Flush();
    const Bytes reply = Packet(1, 1);
    Write(Bytes(reply.begin(), reply.begin() + 10));
    ::shutdown(server_, SHUT_WR);
    wire_->ReadReady();  // may take the bytes only: the end is seen at the next wake-up
    EXPECT_FALSE(wire_->ReadReady());
    X11Reply got;
    EXPECT_EQ(wire_->TakeReply(asked, got), X11Wire::Answer::Failed);
}

// What one process read ahead goes on in the process that takes over.
TEST_F(X11WireTest, TheStateHandedOverKeepsTheSequenceAndWhatWasReadAhead) {
    wire_->GenerateId();
    wire_->DeleteProperty(1, 2);
    wire_->DeleteProperty(1, 2);
    Flush();
    Bytes ahead = Packet(30, 2, 7);
    const Bytes half = Packet(31, 2, 8);
    ahead.insert(ahead.end(), half.begin(), half.begin() + 12);
    Write(ahead);
    ASSERT_TRUE(wire_->ReadReady());
    const X11WireState state = wire_->State();

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    X11Wire next(ends[0]);
    next.Resume(state);
    ASSERT_EQ(::write(ends[1], half.data() + 12, half.size() - 12),
              static_cast<ssize_t>(half.size() - 12));
    ASSERT_TRUE(next.ReadReady());
    X11Event event;
    ASSERT_TRUE(next.TakeEvent(event));
    EXPECT_EQ(event.Type(), 30);
    ASSERT_TRUE(next.TakeEvent(event));
    EXPECT_EQ(event.Type(), 31);
    EXPECT_EQ(event.Card32(8), 8u);
    EXPECT_EQ(next.GetInputFocus(), 3u);
    ::close(ends[1]);
}

}  // namespace
