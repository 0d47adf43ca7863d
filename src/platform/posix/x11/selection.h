#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parts of the X11 selection protocol that need no server: which text
// target to ask an owner for, and the owner's side of a conversion, including
// the incremental (INCR) transfer of a text too large for one request.

namespace Platform {
namespace Posix {

using XId = std::uint32_t;  // atoms and windows

enum class TargetText : std::uint8_t {
    Utf8,
    Latin1,
    ByReplyType,  // TEXT: the owner picks the encoding, and says which in the reply's type
};

struct TargetChoice {
    enum class Kind : std::uint8_t {
        Text,        // ask for names[index]
        NoText,      // the owner offers no text at all (an image, say)
        Unreadable,  // it offers text only in a form not read here (COMPOUND_TEXT, say)
    };
    Kind kind = Kind::NoText;
    std::size_t index = 0;  // Text: the target to ask for; Unreadable: the first unread one
    TargetText text = TargetText::Utf8;
};

// The best text target among the names of an owner's TARGETS: UTF8_STRING,
// text/plain;charset=utf-8 (type and charset compared without case),
// STRING (Latin-1), text/plain (UTF-8 in practice), TEXT.
TargetChoice ChooseTextTarget(const std::vector<std::string>& names);

// How the bytes of a reply to TEXT are to be read, by the reply's type name.
// A type that names no encoding (some owners answer with TEXT itself) is
// read as UTF-8 when the bytes are valid UTF-8, else as Latin-1.
enum class ReplyText : std::uint8_t { Utf8, Latin1, Unreadable };
ReplyText TextOfReply(const std::string& typeName, const std::string& bytes);

bool IsValidUtf8(const std::string& bytes);

// The atoms an owner of the CLIPBOARD selection answers with.
struct SelectionAtoms {
    XId clipboard = 0;
    XId targets = 0;
    XId timestamp = 0;
    XId utf8String = 0;
    XId textPlainUtf8 = 0;  // text/plain;charset=utf-8
    XId text = 0;
    XId string = 0;
    XId incr = 0;
    XId atom = 0;
    XId integer = 0;
    XId multiple = 0;
    XId atomPair = 0;
    XId secretMark = 0;  // offered only for a secret text: x-kde-passwordManagerHint
};

struct SelectionRequestData {
    XId requestor = 0;
    XId selection = 0;
    XId target = 0;
    XId property = 0;  // 0: an old requestor that wants the target's name used
    std::uint32_t time = 0;
};

// What the owner does to the requestors, through the server.
class SelectionPort {
public:
    virtual ~SelectionPort() = default;
    // Replaces property of window with count elements of format bits each.
    virtual void SetProperty(XId window, XId property, XId type, int format, const void* data,
                             std::size_t count) = 0;
    // Tells the requestor that the conversion is done, into property (0: refused).
    virtual void Notify(const SelectionRequestData& request, XId property) = 0;
    // Reads a property of a requestor's window (the pairs of a MULTIPLE
    // request); false when it cannot be read.
    virtual bool GetProperty(XId window, XId property, XId& type, int& format,
                             std::string& bytes) = 0;
    // Starts or stops the events of window that an incremental transfer
    // needs: the deletion of its properties and its destruction.
    virtual void Watch(XId window, bool on) = 0;
};

// The owner's answers to the requests for one text, and its incremental
// transfers, any number at once; a requestor that stops taking the chunks
// for `stall` is dropped without holding up the others. The text is the
// caller's, kept alive and unchanged while the server lives; its Latin-1 form
// is made chunk by chunk, so the owner holds the text once.
class SelectionServer {
public:
    using Clock = std::chrono::steady_clock;

    // Tk refuses any property over 400,000 bytes and xsel cuts one at
    // 4,000,000: larger texts go in steps of this size.
    static constexpr std::size_t kLargestProperty = 256 * 1024;

    struct Limits {
        std::size_t largestProperty = kLargestProperty;  // bytes sent as one property
        std::size_t chunk = kLargestProperty;            // bytes per step of an incremental transfer
        std::chrono::milliseconds stall{3000};
    };

    SelectionServer(SelectionPort& port, const SelectionAtoms& atoms, const char* utf8,
                    std::size_t size, std::uint32_t ownedSince, const Limits& limits);

    void Request(const SelectionRequestData& request, Clock::time_point now);
    void PropertyDeleted(XId window, XId property, Clock::time_point now);
    void WindowGone(XId window);
    void DropStalled(Clock::time_point now);

    // The earliest time a transfer stalls; false when none runs.
    bool NextDeadline(Clock::time_point& when) const;
    std::size_t Transfers() const { return transfers_.size(); }
    bool OffersLatin1() const { return hasLatin1_; }

private:
    struct Transfer {
        XId window;
        XId property;
        XId type;
        bool latin1;
        std::size_t sent;  // bytes of the UTF-8 text
        Clock::time_point due;
    };

    // Converts target into property of requestor; false when it is refused.
    bool Convert(XId requestor, XId target, XId property, Clock::time_point now);
    void AnswerMultiple(const SelectionRequestData& request, Clock::time_point now);
    void Send(XId requestor, XId property, XId type, bool latin1, Clock::time_point now);
    // The next piece of the text from byte `from`, at most `most` bytes in the
    // form sent, ending on a whole character; advances from.
    const char* Piece(bool latin1, std::size_t& from, std::size_t most, std::size_t& count);
    void Finish(std::size_t index);

    SelectionPort& port_;
    SelectionAtoms atoms_;
    const char* utf8_;
    std::size_t size_;
    std::size_t latin1Size_ = 0;
    std::string scratch_;  // a piece of the Latin-1 form
    bool hasLatin1_ = false;
    std::uint32_t ownedSince_;
    Limits limits_;
    std::vector<Transfer> transfers_;
};

}  // namespace Posix
}  // namespace Platform
