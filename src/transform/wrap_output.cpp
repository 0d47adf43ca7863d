#include "transform/wrap_output.h"

#include <limits>
#include <new>

#include "transform/mail_marks.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

WrapOutput::WrapOutput(std::int32_t reserve, RawString* inPlace, const std::int32_t* readPos,
                       const MailSettings& settings)
    : fresh_(RawEncoding::Utf8, inPlace != nullptr ? 0 : reserve),
      target_(inPlace != nullptr ? inPlace : &fresh_),
      settings_(settings),
      readPos_(inPlace != nullptr ? readPos : nullptr),
      data_(target_->MutableBytes()),
      capacity_(target_->Capacity()) {}

RawString WrapOutput::Finish() {
    if (readPos_ != nullptr) {
        // The reader is done: the whole buffer is the output's.
        readPos_ = nullptr;
        const std::vector<std::uint8_t> waiting(
            queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_), queue_.end());
        queue_.clear();
        queueStart_ = 0;
        if (!waiting.empty()) {
            Room(static_cast<std::int64_t>(waiting.size()));
            Put(waiting.data(), waiting.size());
        }
    }
    target_->SetLength(static_cast<std::int32_t>(size_));
    return *target_;
}

void WrapOutput::RoomSlowly(std::int64_t count) {
    const std::int64_t kMost = std::numeric_limits<std::int32_t>::max() - 1;
    const auto waiting = static_cast<std::int64_t>(queue_.size() - queueStart_);
    const std::int64_t need = size_ + waiting + count;
    // A result that no string can hold is an allocation failure, not a wrap-around.
    if (need > kMost)
        throw std::bad_alloc();
    if (readPos_ != nullptr) {
        Drain();
        queued_ = queueStart_ < queue_.size() || size_ + count > *readPos_;
        return;
    }
    queued_ = false;
    if (need <= capacity_)
        return;
    std::int64_t grown = capacity_ * 2;
    if (grown > kMost)
        grown = kMost;
    target_->SetLength(static_cast<std::int32_t>(size_));
    target_->Reserve(static_cast<std::int32_t>(grown > need ? grown : need));
    data_ = target_->MutableBytes();
    capacity_ = target_->Capacity();
}

void WrapOutput::Drain() {
    const std::size_t waiting = queue_.size() - queueStart_;
    const auto room = static_cast<std::size_t>(*readPos_ - size_);
    const std::size_t n = waiting < room ? waiting : room;
    if (n == 0)
        return;
    std::memcpy(data_ + size_, queue_.data() + queueStart_, n);
    size_ += static_cast<std::int64_t>(n);
    queueStart_ += n;
    if (queueStart_ == queue_.size()) {
        queue_.clear();
        queueStart_ = 0;
    } else if (queueStart_ >= queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_));
        queueStart_ = 0;
    }
}

const std::string& WrapOutput::MakeMarks(std::int32_t level) {
    const bool kept = level >= 0 && level < kKeptLevels;
    if (!kept && level == marksLevel_)
        return marks_;
    std::string& marks = kept ? keptMarks_[level] : marks_;
    marks.clear();
    if (level > 0) {
        RawString made(RawEncoding::Utf8);
        AppendMarks(made, level, settings_);
        marks.assign(reinterpret_cast<const char*>(made.Bytes()),
                     static_cast<std::size_t>(made.Length()));
    }
    if (kept)
        keptMade_[level] = true;
    else
        marksLevel_ = level;
    return marks;
}

}  // namespace Quillory
