#include "platform/posix/wayland/send_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Platform {
namespace Posix {

namespace {
// A larger pipe takes a large text in fewer wake-ups of both sides.
constexpr int kPipeBytes = 1024 * 1024;
}  // namespace

SendQueue::~SendQueue() {
    for (const Transfer& transfer : transfers_) {
        ::close(transfer.fd);
    }
}

void SendQueue::Add(int fd, std::string_view data, Clock::time_point now) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    if (data.size() > 65536) {
        ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);  // left as it is where the system refuses
    }
    transfers_.push_back(Transfer{fd, data, 0, now + stall_});
}

void SendQueue::Watch(std::vector<pollfd>& fds) const {
    for (const Transfer& transfer : transfers_) {
        fds.push_back(pollfd{transfer.fd, POLLOUT, 0});
    }
}

void SendQueue::Send(Clock::time_point now) {
    for (std::size_t i = 0; i < transfers_.size();) {
        Transfer& transfer = transfers_[i];
        bool finished = false;
        while (transfer.sent < transfer.data.size()) {
            const ssize_t n = ::write(transfer.fd, transfer.data.data() + transfer.sent,
                                      transfer.data.size() - transfer.sent);
            if (n > 0) {
                transfer.sent += static_cast<std::size_t>(n);
                transfer.due = now + stall_;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN: the pipe is full for now; anything else: the reader is gone.
            finished = !(n < 0 && errno == EAGAIN);
            break;
        }
        if (finished || transfer.sent == transfer.data.size()) {
            ::close(transfer.fd);
            transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void SendQueue::DropStalled(Clock::time_point now) {
    transfers_.erase(std::remove_if(transfers_.begin(), transfers_.end(),
                                    [now](const Transfer& transfer) {
                                        if (transfer.due > now) {
                                            return false;
                                        }
                                        ::close(transfer.fd);
                                        return true;
                                    }),
                     transfers_.end());
}

bool SendQueue::NextDeadline(Clock::time_point& when) const {
    if (transfers_.empty()) {
        return false;
    }
    when = std::min_element(transfers_.begin(), transfers_.end(),
                            [](const Transfer& a, const Transfer& b) { return a.due < b.due; })
               ->due;
    return true;
}

}  // namespace Posix
}  // namespace Platform
