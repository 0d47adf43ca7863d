#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/x11/connection.h"
#include "platform/posix/x11/selection.h"

// The selection protocol's choices and the owner's transfers, against a fake
// server that records what the owner asks of it.

namespace {

using Platform::Posix::ChooseTextTarget;
using Platform::Posix::ParseX11Display;
using Platform::Posix::X11Address;
using Platform::Posix::IsValidUtf8;
using Platform::Posix::ReplyText;
using Platform::Posix::SelectionAtoms;
using Platform::Posix::SelectionPort;
using Platform::Posix::SelectionRequestData;
using Platform::Posix::SelectionServer;
using Platform::Posix::TargetChoice;
using Platform::Posix::TargetText;
using Platform::Posix::TextOfReply;
using Platform::Posix::XId;
using Kind = TargetChoice::Kind;

struct ChoiceCase {
    std::vector<std::string> names;
    Kind kind;
    std::size_t index;  // for Text
    TargetText text;
};

TEST(ChooseTextTarget, PicksTheBestTextTarget) {
    const ChoiceCase cases[] = {
        {{"TARGETS", "STRING", "UTF8_STRING", "TEXT"}, Kind::Text, 2, TargetText::Utf8},
        {{"TARGETS", "text/plain", "text/plain;charset=utf-8"}, Kind::Text, 2, TargetText::Utf8},
        // MIME types and charsets are compared without case, with blanks and quotes allowed.
        {{"text/plain;charset=UTF-8"}, Kind::Text, 0, TargetText::Utf8},
        {{"Text/Plain; Charset=\"Utf-8\""}, Kind::Text, 0, TargetText::Utf8},
        {{"TEXT", "STRING", "text/plain"}, Kind::Text, 1, TargetText::Latin1},
        {{"TEXT", "text/plain"}, Kind::Text, 1, TargetText::Utf8},
        {{"TARGETS", "TEXT"}, Kind::Text, 1, TargetText::ByReplyType},
        {{"COMPOUND_TEXT", "TEXT"}, Kind::Text, 1, TargetText::ByReplyType},
        // Text in a form not read here is not "no text": it must be left alone.
        {{"TARGETS", "COMPOUND_TEXT"}, Kind::Unreadable, 1, TargetText::Utf8},
        {{"text/plain;charset=utf-16", "COMPOUND_TEXT"}, Kind::Unreadable, 0, TargetText::Utf8},
        {{"TARGETS", "image/png", "text/html"}, Kind::NoText, 0, TargetText::Utf8},
        {{"text/plainish"}, Kind::NoText, 0, TargetText::Utf8},
        {{}, Kind::NoText, 0, TargetText::Utf8},
    };
    for (const ChoiceCase& c : cases) {
        std::string row;
        for (const std::string& name : c.names) {
            row += name + " ";
        }
        SCOPED_TRACE(row);
        const TargetChoice choice = ChooseTextTarget(c.names);
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind != Kind::NoText) {
            EXPECT_EQ(choice.index, c.index);
        }
        if (c.kind == Kind::Text) {
            EXPECT_EQ(choice.text, c.text);
        }
    }
}

TEST(TextOfReply, ReadsTextRepliesByTheirType) {
    EXPECT_EQ(TextOfReply("UTF8_STRING", "\xE9"), ReplyText::Utf8);
    EXPECT_EQ(TextOfReply("STRING", "caf\xC3\xA9"), ReplyText::Latin1);
    EXPECT_EQ(TextOfReply("COMPOUND_TEXT", "abc"), ReplyText::Unreadable);
    // A type that names no encoding: the bytes decide.
    EXPECT_EQ(TextOfReply("TEXT", "caf\xC3\xA9"), ReplyText::Utf8);
    EXPECT_EQ(TextOfReply("TEXT", "caf\xE9"), ReplyText::Latin1);
}

TEST(IsValidUtf8, RefusesWhatDecodersMustRefuse) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE3\x81"));          // cut short
}

TEST(ParseX11Display, ReadsEverySpellingOfADisplay) {
    using AddressKind = X11Address::Kind;
    struct Row {
        const char* value;
        bool ok;
        AddressKind kind;
        const char* host;
        int display, screen;
    };
    const Row rows[] = {
        {":0", true, AddressKind::Local, "", 0, 0},
        {":12.3", true, AddressKind::Local, "", 12, 3},
        {"unix:5", true, AddressKind::Local, "", 5, 0},
        {"unix/:5", true, AddressKind::Local, "", 5, 0},
        {"localhost:10.0", true, AddressKind::Tcp, "localhost", 10, 0},
        {"tcp/example.org:1", true, AddressKind::Tcp, "example.org", 1, 0},
        {"[::1]:2", true, AddressKind::Tcp, "::1", 2, 0},
        {"/tmp/launch-x/org.x:0", true, AddressKind::Path, "/tmp/launch-x/org.x", 0, 0},
        {"", false, AddressKind::Local, "", 0, 0},
        {"nohost", false, AddressKind::Local, "", 0, 0},
        {":x", false, AddressKind::Local, "", 0, 0},
        {":1.", false, AddressKind::Local, "", 0, 0},
        {"host::0", false, AddressKind::Local, "", 0, 0},  // DECnet
        {"carrier/pigeon:0", false, AddressKind::Local, "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        X11Address address;
        ASSERT_EQ(ParseX11Display(row.value, address), row.ok);
        if (row.ok) {
            EXPECT_EQ(address.kind, row.kind);
            EXPECT_EQ(address.host, row.host);
            EXPECT_EQ(address.display, row.display);
            EXPECT_EQ(address.screen, row.screen);
        }
    }
}

// Records the owner's requests to the server.
class FakePort : public SelectionPort {
public:
    struct Property {
        XId window, property, type;
        int format;
        std::string bytes;
    };
    struct Notice {
        XId requestor, target, property;
    };

    void SetProperty(XId window, XId property, XId type, int format, const void* data,
                     std::size_t count) override {
        properties.push_back(Property{
            window, property, type, format,
            std::string(static_cast<const char*>(data), count * static_cast<std::size_t>(format / 8))});
    }
    void Notify(const SelectionRequestData& request, XId property) override {
        notices.push_back(Notice{request.requestor, request.target, property});
    }
    void Watch(XId window, bool on) override { (on ? watched : unwatched).push_back(window); }
    bool GetProperty(XId window, XId property, XId& type, int& format,
                     std::string& bytes) override {
        for (auto p = properties.rbegin(); p != properties.rend(); ++p) {
            if (p->window == window && p->property == property) {
                type = p->type;
                format = p->format;
                bytes = p->bytes;
                return true;
            }
        }
        return false;
    }

    std::vector<XId> AtomsOf(const Property& p) const {
        std::vector<XId> atoms(p.bytes.size() / 4);
        std::memcpy(atoms.data(), p.bytes.data(), atoms.size() * 4);
        return atoms;
    }

    std::vector<Property> properties;
    std::vector<Notice> notices;
    std::vector<XId> watched, unwatched;
};

class SelectionServerTest : public testing::Test {
protected:
    using Clock = SelectionServer::Clock;

    SelectionServerTest() {
        atoms_.clipboard = 1;
        atoms_.targets = 2;
        atoms_.timestamp = 3;
        atoms_.utf8String = 4;
        atoms_.textPlainUtf8 = 5;
        atoms_.text = 6;
        atoms_.string = 31;
        atoms_.incr = 8;
        atoms_.atom = 9;
        atoms_.integer = 10;
        atoms_.multiple = 11;
        atoms_.atomPair = 12;
    }

    SelectionServer MakeServer(const std::string& utf8, std::size_t largest = 1000,
                               std::size_t chunk = 4) {
        SelectionServer::Limits limits;
        limits.largestProperty = largest;
        limits.chunk = chunk;
        limits.stall = std::chrono::milliseconds(3000);
        text_ = utf8;  // the server serves the caller's bytes, which outlive it
        return SelectionServer(port_, atoms_, text_.data(), text_.size(), kOwnedSince, limits);
    }

    SelectionRequestData Ask(XId requestor, XId target, XId property = 50,
                             std::uint32_t time = kOwnedSince + 5) const {
        SelectionRequestData request;
        request.requestor = requestor;
        request.selection = atoms_.clipboard;
        request.target = target;
        request.property = property;
        request.time = time;
        return request;
    }

    static constexpr std::uint32_t kOwnedSince = 1000;
    static constexpr XId kImagePng = 77;
    std::string text_;
    SelectionAtoms atoms_;
    FakePort port_;
    Clock::time_point now_ = Clock::now();
};

TEST_F(SelectionServerTest, AnswersTheTextTargetsAndRefusesTheRest) {
    SelectionServer server = MakeServer("caf\xC3\xA9");
    server.Request(Ask(100, atoms_.targets), now_);
    ASSERT_EQ(port_.properties.size(), 1u);
    EXPECT_EQ(port_.properties[0].type, atoms_.atom);
    EXPECT_EQ(port_.AtomsOf(port_.properties[0]),
              (std::vector<XId>{atoms_.targets, atoms_.multiple, atoms_.timestamp,
                                atoms_.utf8String, atoms_.textPlainUtf8, atoms_.text,
                                atoms_.string}));

    struct Row {
        XId target;
        XId type;
        std::string bytes;
    };
    const Row rows[] = {
        {atoms_.utf8String, atoms_.utf8String, "caf\xC3\xA9"},
        {atoms_.textPlainUtf8, atoms_.textPlainUtf8, "caf\xC3\xA9"},
        {atoms_.text, atoms_.utf8String, "caf\xC3\xA9"},
        {atoms_.string, atoms_.string, "caf\xE9"},  // converted to Latin-1
    };
    for (const Row& row : rows) {
        port_.properties.clear();
        port_.notices.clear();
        server.Request(Ask(100, row.target), now_);
        ASSERT_EQ(port_.properties.size(), 1u) << row.target;
        EXPECT_EQ(port_.properties[0].type, row.type);
        EXPECT_EQ(port_.properties[0].format, 8);
        EXPECT_EQ(port_.properties[0].bytes, row.bytes);
        ASSERT_EQ(port_.notices.size(), 1u);
        EXPECT_EQ(port_.notices[0].property, 50u);
    }

    port_.properties.clear();
    port_.notices.clear();
    server.Request(Ask(100, atoms_.timestamp), now_);
    ASSERT_EQ(port_.properties.size(), 1u);
    EXPECT_EQ(port_.properties[0].type, atoms_.integer);
    EXPECT_EQ(port_.AtomsOf(port_.properties[0]), std::vector<XId>{kOwnedSince});

    port_.properties.clear();
    port_.notices.clear();
    SelectionRequestData otherSelection = Ask(100, atoms_.utf8String);
    otherSelection.selection = 99;
    server.Request(Ask(100, kImagePng), now_);
    server.Request(otherSelection, now_);
    // Asked before we owned the selection: meant for the owner before us.
    server.Request(Ask(100, atoms_.utf8String, 50, kOwnedSince - 1), now_);
    EXPECT_TRUE(port_.properties.empty());
    ASSERT_EQ(port_.notices.size(), 3u);
    for (const FakePort::Notice& notice : port_.notices) {
        EXPECT_EQ(notice.property, 0u);
    }
}

TEST_F(SelectionServerTest, OffersStringOnlyForLatin1Text) {
    SelectionServer server = MakeServer("\xE6\x97\xA5");  // 日
    EXPECT_FALSE(server.OffersLatin1());
    server.Request(Ask(100, atoms_.targets), now_);
    const std::vector<XId> offered = port_.AtomsOf(port_.properties.at(0));
    EXPECT_EQ(std::count(offered.begin(), offered.end(), atoms_.string), 0);
    server.Request(Ask(100, atoms_.string), now_);
    EXPECT_EQ(port_.notices.back().property, 0u);
}

TEST_F(SelectionServerTest, OldRequestorsWithoutPropertyGetTheTargetAsProperty) {
    SelectionServer server = MakeServer("x");
    server.Request(Ask(100, atoms_.utf8String, 0, 0), now_);  // time 0: CurrentTime
    ASSERT_EQ(port_.properties.size(), 1u);
    EXPECT_EQ(port_.properties[0].property, atoms_.utf8String);
    EXPECT_EQ(port_.notices.at(0).property, atoms_.utf8String);
}

TEST_F(SelectionServerTest, LargeTextsGoInChunksToEveryRequestorAtOnce) {
    const std::string text = "abcdefghij";  // over the largest property of 8 bytes: INCR
    SelectionServer server = MakeServer(text, 8, 4);
    server.Request(Ask(100, atoms_.utf8String, 50), now_);
    server.Request(Ask(200, atoms_.text, 60), now_);
    EXPECT_EQ(server.Transfers(), 2u);
    EXPECT_EQ(port_.watched, (std::vector<XId>{100, 200}));
    ASSERT_EQ(port_.properties.size(), 2u);
    EXPECT_EQ(port_.properties[0].type, atoms_.incr);
    EXPECT_EQ(port_.AtomsOf(port_.properties[0]), std::vector<XId>{10});
    EXPECT_EQ(port_.notices.at(0).property, 50u);

    // Each deletion by a requestor asks for its next chunk; the two interleave.
    port_.properties.clear();
    server.PropertyDeleted(100, 50, now_);
    server.PropertyDeleted(200, 60, now_);
    server.PropertyDeleted(100, 50, now_);
    server.PropertyDeleted(100, 99, now_);  // another property of the window: not ours
    server.PropertyDeleted(100, 50, now_);
    server.PropertyDeleted(100, 50, now_);
    std::string toFirst, toSecond;
    int emptyToFirst = 0;
    for (const FakePort::Property& p : port_.properties) {
        EXPECT_EQ(p.type, atoms_.utf8String);
        EXPECT_LE(p.bytes.size(), 4u);
        if (p.window == 100) {
            toFirst += p.bytes;
            emptyToFirst += p.bytes.empty();
        } else {
            toSecond += p.bytes;
        }
    }
    EXPECT_EQ(toFirst, text);
    EXPECT_EQ(emptyToFirst, 1);  // the end of the transfer
    EXPECT_EQ(toSecond, "abcd");
    EXPECT_EQ(server.Transfers(), 1u);
    EXPECT_EQ(port_.unwatched, std::vector<XId>{100});
}

TEST_F(SelectionServerTest, AStalledRequestorIsDroppedAndTheOthersGoOn) {
    SelectionServer server = MakeServer("abcdefghij", 8, 4);
    server.Request(Ask(100, atoms_.utf8String, 50), now_);
    server.Request(Ask(200, atoms_.utf8String, 60), now_);
    Clock::time_point due;
    ASSERT_TRUE(server.NextDeadline(due));
    EXPECT_EQ(due, now_ + std::chrono::milliseconds(3000));

    const Clock::time_point later = now_ + std::chrono::milliseconds(2000);
    server.PropertyDeleted(200, 60, later);  // progress keeps the second one going
    server.DropStalled(now_ + std::chrono::milliseconds(2999));
    EXPECT_EQ(server.Transfers(), 2u);
    server.DropStalled(now_ + std::chrono::milliseconds(3000));
    EXPECT_EQ(server.Transfers(), 1u);
    EXPECT_EQ(port_.unwatched, std::vector<XId>{100});
    ASSERT_TRUE(server.NextDeadline(due));
    EXPECT_EQ(due, later + std::chrono::milliseconds(3000));

    // The dropped one gets nothing more; the other finishes.
    port_.properties.clear();
    server.PropertyDeleted(100, 50, later);
    EXPECT_TRUE(port_.properties.empty());
    for (int i = 0; i < 3; ++i) {
        server.PropertyDeleted(200, 60, later);
    }
    EXPECT_EQ(server.Transfers(), 0u);
    EXPECT_FALSE(server.NextDeadline(due));
}

TEST_F(SelectionServerTest, ARequestorThatGoesAwayEndsItsTransfers) {
    SelectionServer server = MakeServer("abcdefghij", 8, 4);
    server.Request(Ask(100, atoms_.utf8String, 50), now_);
    server.Request(Ask(100, atoms_.utf8String, 51), now_);
    server.Request(Ask(200, atoms_.utf8String, 60), now_);
    server.WindowGone(100);
    EXPECT_EQ(server.Transfers(), 1u);
    // Asking again into the same property starts the transfer over.
    server.Request(Ask(200, atoms_.utf8String, 60), now_);
    EXPECT_EQ(server.Transfers(), 1u);
}

// Each piece ends on a whole character, whatever the chunk size; STRING
// pieces are made from the UTF-8 text as they go.
TEST_F(SelectionServerTest, PiecesOfATransferEndOnWholeCharacters) {
    struct Row {
        std::string text;
        std::size_t chunk;
        bool latin1;
        std::string sent;  // the bytes of the whole transfer
    };
    const std::string emoji = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80" "cd\xE3\x81\x82";
    const Row rows[] = {
        {emoji, 4, false, emoji},
        {emoji, 5, false, emoji},
        {emoji, 7, false, emoji},
        {"caf\xC3\xA9 \xC3\xBC" "ber na\xC3\xAF" "ve", 4, true, "caf\xE9 \xFC" "ber na\xEF" "ve"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.chunk) + (row.latin1 ? " STRING" : " UTF8_STRING"));
        port_ = FakePort();
        SelectionServer server = MakeServer(row.text, row.chunk, row.chunk);
        server.Request(Ask(100, row.latin1 ? atoms_.string : atoms_.utf8String), now_);
        ASSERT_EQ(port_.properties.at(0).type, atoms_.incr);
        std::string sent;
        for (int step = 0; step < 100 && server.Transfers() > 0; ++step) {
            server.PropertyDeleted(100, 50, now_);
            const std::string& piece = port_.properties.back().bytes;
            EXPECT_LE(piece.size(), row.chunk);
            if (!row.latin1) {
                EXPECT_TRUE(IsValidUtf8(piece)) << step;
            }
            sent += piece;
        }
        EXPECT_EQ(server.Transfers(), 0u);
        EXPECT_TRUE(port_.properties.back().bytes.empty());  // the closing piece
        EXPECT_EQ(sent, row.sent);
    }
}

TEST_F(SelectionServerTest, MultipleAnswersEachPairAndMarksTheRefusedOnes) {
    SelectionServer server = MakeServer("x");
    const std::vector<XId> pairs = {atoms_.utf8String, 61, kImagePng, 62, atoms_.multiple, 63,
                                    atoms_.targets, 64};
    port_.SetProperty(100, 60, atoms_.atomPair, 32, pairs.data(), pairs.size());
    server.Request(Ask(100, atoms_.multiple, 60), now_);
    ASSERT_EQ(port_.notices.size(), 1u);
    EXPECT_EQ(port_.notices[0].property, 60u);
    XId type = 0;
    int format = 0;
    std::string bytes;
    ASSERT_TRUE(port_.GetProperty(100, 61, type, format, bytes));
    EXPECT_EQ(bytes, "x");
    ASSERT_TRUE(port_.GetProperty(100, 64, type, format, bytes));
    EXPECT_EQ(type, atoms_.atom);
    // An image and a MULTIPLE inside MULTIPLE are refused: their properties become None.
    ASSERT_TRUE(port_.GetProperty(100, 60, type, format, bytes));
    EXPECT_EQ(type, atoms_.atomPair);
    FakePort::Property list{100, 60, type, format, bytes};
    EXPECT_EQ(port_.AtomsOf(list), (std::vector<XId>{atoms_.utf8String, 61, kImagePng, 0,
                                                     atoms_.multiple, 0, atoms_.targets, 64}));

    // Without a list to read, or without a property, nothing is converted.
    port_ = FakePort();
    server.Request(Ask(100, atoms_.multiple, 70), now_);
    server.Request(Ask(100, atoms_.multiple, 0), now_);
    ASSERT_EQ(port_.notices.size(), 2u);
    EXPECT_EQ(port_.notices[0].property, 0u);
    EXPECT_EQ(port_.notices[1].property, 0u);
    EXPECT_TRUE(port_.properties.empty());
}

}  // namespace
