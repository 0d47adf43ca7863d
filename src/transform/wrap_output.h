#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// A re-wrap's output: written in place into the string's buffer, grown
// geometrically, with each quote level's marks made once. Over the text's
// own buffer (inPlace) it stays behind the reader's position (*readPos),
// where the reader reads nothing again: what would pass it waits in a
// queue until the reader has gone on.
class WrapOutput {
public:
    WrapOutput(std::int32_t reserve, RawLayer::RawString* inPlace, const std::int32_t* readPos,
               const MailSettings& settings);

    // Whether the output may be written into the text's own buffer: a Utf8
    // text that no other handle shares.
    static bool MayWriteInto(const RawLayer::RawString& text) {
        return text.Encoding() == RawLayer::RawEncoding::Utf8 &&
               text.Kind() == RawLayer::RawStringKind::Owned && text.ShareCount() == 0;
    }

    // The marks of `level` (nothing at 0), the units and a line break.
    void PutLine(std::int32_t level, const std::uint8_t* units, std::int32_t count) {
        const std::string& marks = MarksOf(level);
        const RawLayer::RawString& lineBreak = settings_.LineBreak;
        Room(static_cast<std::int64_t>(marks.size()) + count + lineBreak.Length());
        Put(reinterpret_cast<const std::uint8_t*>(marks.data()), marks.size());
        Put(units, static_cast<std::size_t>(count));
        Put(lineBreak.Bytes(), static_cast<std::size_t>(lineBreak.Length()));
    }

    // The marks of `level` (nothing at 0).
    void PutMarks(std::int32_t level) {
        const std::string& marks = MarksOf(level);
        PutUnits(reinterpret_cast<const std::uint8_t*>(marks.data()),
                 static_cast<std::int32_t>(marks.size()));
    }

    void PutUnits(const std::uint8_t* units, std::int32_t count) {
        Room(count);
        Put(units, static_cast<std::size_t>(count));
    }

    void PutLineBreak() {
        const RawLayer::RawString& lineBreak = settings_.LineBreak;
        PutUnits(lineBreak.Bytes(), lineBreak.Length());
    }

    RawLayer::RawString Finish();

private:
    void Put(const std::uint8_t* units, std::size_t count) {
        if (queued_) {
            queue_.insert(queue_.end(), units, units + count);
            return;
        }
        std::memcpy(data_ + size_, units, count);
        size_ += static_cast<std::int64_t>(count);
    }

    // Makes room for count more units: in place, moves what waits in the
    // queue as far as the reader allows, and queues what does not fit.
    void Room(std::int64_t count) {
        const std::int64_t limit = readPos_ != nullptr ? *readPos_ : capacity_;
        if (size_ + count <= limit && queueStart_ == queue_.size()) {
            queued_ = false;
            return;
        }
        RoomSlowly(count);
    }
    void RoomSlowly(std::int64_t count);
    void Drain();
    const std::string& MarksOf(std::int32_t level) {
        if (level >= 0 && level < kKeptLevels && keptMade_[level])
            return keptMarks_[level];
        return MakeMarks(level);
    }
    const std::string& MakeMarks(std::int32_t level);

    RawLayer::RawString fresh_;
    RawLayer::RawString* target_;
    const MailSettings& settings_;
    const std::int32_t* readPos_;  // null once the output may fill the whole buffer
    std::uint8_t* data_;
    std::int64_t size_ = 0;
    std::int64_t capacity_;
    std::vector<std::uint8_t> queue_;
    std::size_t queueStart_ = 0;
    bool queued_ = false;
    // The marks of the levels mail has, made once; deeper ones when asked for.
    static constexpr std::int32_t kKeptLevels = 8;
    std::string keptMarks_[kKeptLevels];
    bool keptMade_[kKeptLevels] = {};
    std::int32_t marksLevel_ = -1;
    std::string marks_;
};

}  // namespace Quillory
