// What an X server sends, as the X11 wire takes it: the input is read once as
// a set-up reply, then as the stream that follows one (replies, events and
// errors) to a wire that awaits the replies of a few requests, whose replies
// are then parsed as the clipboard parses them. Nothing may read past what
// came, however the lengths lie.

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/posix/x11/wire.h"

using Platform::Posix::ParseAtomNameReply;
using Platform::Posix::ParsePropertyReply;
using Platform::Posix::ParseSetupReply;
using Platform::Posix::SetupReplySize;
using Platform::Posix::X11Event;
using Platform::Posix::X11PropertyValue;
using Platform::Posix::X11Reply;
using Platform::Posix::X11Setup;
using Platform::Posix::X11SetupStatus;
using Platform::Posix::X11Wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    X11Setup setup;
    std::string reason;
    if (size >= 8 && SetupReplySize(data) <= size &&
        ParseSetupReply(data, SetupReplySize(data), setup, reason) == X11SetupStatus::Accepted) {
        FUZZ_CHECK(setup.idMask != 0 && setup.maximumRequestBytes >= 4096);
        FUZZ_CHECK(setup.roots.size() <= 255);
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    X11Wire wire(ends[0]);
    const std::uint32_t asked[] = {wire.GetProperty(false, 1, 2, 0, 0, 100), wire.GetAtomName(3),
                                   wire.InternAtom("A"), wire.GetInputFocus()};
    // Less than the socket holds, so that the write needs no reader.
    const std::size_t fed = size < 65536 ? size : 65536;
    if (::write(ends[1], data, fed) != static_cast<ssize_t>(fed)) {
        ::close(ends[1]);
        return 0;
    }
    ::close(ends[1]);
    while (wire.ReadReady()) {
    }
    FUZZ_CHECK(wire.HasError());  // the end of the stream breaks the connection
    for (const std::uint32_t sequence : asked) {
        X11Reply reply;
        if (wire.TakeReply(sequence, reply) != X11Wire::Answer::Reply) {
            continue;
        }
        FUZZ_CHECK(reply.bytes.size() >= 32 && reply.bytes.size() % 4 == 0);
        X11PropertyValue value;
        if (ParsePropertyReply(reply, value)) {
            FUZZ_CHECK(value.size <= reply.bytes.size() - 32);
        }
        std::string name;
        if (ParseAtomNameReply(reply, name)) {
            FUZZ_CHECK(name.size() <= reply.bytes.size() - 32);
        }
        reply.Card32(reply.bytes.size());
    }
    X11Event event;
    while (wire.TakeEvent(event)) {
        FUZZ_CHECK(event.Card32(30) == 0);  // past the 32 bytes
    }
    return 0;
}
