#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

// The owner's side of Wayland transfers: each reader that asks for the text
// gets a pipe, which the owner fills without blocking, any number at once.
// A reader that takes nothing for `stall` is dropped without holding up the
// others.

namespace Platform {
namespace Posix {

class SendQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SendQueue(std::chrono::milliseconds stall) : stall_(stall) {}
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Takes fd (closing it when done) and sends it data, which must outlive the transfer.
    void Add(int fd, std::string_view data, Clock::time_point now);
    // Appends a POLLOUT entry for each transfer under way.
    void Watch(std::vector<pollfd>& fds) const;
    // Writes what each pipe takes now; a transfer ends when all is sent or
    // its reader has gone.
    void Send(Clock::time_point now);
    void DropStalled(Clock::time_point now);

    // The earliest time a transfer stalls; false when none runs.
    bool NextDeadline(Clock::time_point& when) const;
    std::size_t Size() const { return transfers_.size(); }

private:
    struct Transfer {
        int fd;
        std::string_view data;
        std::size_t sent;
        Clock::time_point due;
    };

    std::chrono::milliseconds stall_;
    std::vector<Transfer> transfers_;
};

}  // namespace Posix
}  // namespace Platform
