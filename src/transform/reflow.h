#pragma once

#include <cstdint>
#include <vector>

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// The units of one paragraph waiting to be written. Full lines are taken from
// the front, so the front is an offset that moves rather than an erase, and the
// wrap search remembers how far it got: one long paragraph stays linear.
class ParagraphBuffer {
public:
    ParagraphBuffer();

    void Append(const std::uint8_t* units, std::int32_t count);
    // Drops `count` units from the front.
    void Consume(std::int32_t count);
    void Clear();
    // Nothing more will be appended until Clear: the last unit is complete.
    void MarkComplete() { complete_ = true; }

    std::int32_t Length() const { return static_cast<std::int32_t>(storage_.size()) - start_; }
    bool IsEmpty() const { return Length() == 0; }
    // The first unit not yet consumed.
    const std::uint8_t* Units() const { return storage_.data() + start_; }

private:
    friend std::int32_t FindWrapEnd(const ParagraphBuffer& buffer, std::int64_t indent,
                                    const MailSettings& settings);
    void ForgetScan() { scanValid_ = false; }

    std::vector<std::uint8_t> storage_;
    std::int32_t start_ = 0;
    bool complete_ = false;

    // Where the last FindWrapEnd stopped without a full line, for the same
    // indent and wrap column; `blocked_` when the first unit did not fit. The
    // unit read last may still grow by marks appended later, so it stays open.
    mutable bool scanValid_ = false;
    mutable bool blocked_ = false;
    mutable bool joinNext_ = false;       // the last character was a zero-width joiner
    mutable std::int32_t scanPos_ = 0;    // in storage_
    mutable std::int32_t unitStart_ = 0;  // the open unit, in storage_; -1 before the first
    mutable std::int64_t scanColumn_ = 0;
    mutable std::int64_t scanIndent_ = 0;
    mutable std::int32_t scanWrapColumn_ = 0;
};

// Columns of the character at pos: 1 below 0x80 and for U+FF65..U+FFDF, else 2.
std::int32_t DisplayWidth(const RawLayer::RawString& text, std::int32_t pos);

// Whether the UTF-8 character of `count` units at `units` belongs to the
// character in front of it: U+FF9E, U+FF9F, U+3099, U+309A, combining marks,
// variation selectors, emoji modifiers and the zero-width joiner.
bool AttachesToPrevious(const std::uint8_t* units, std::int32_t count);

// The sum of DisplayWidth over the characters of a reply mark.
std::int32_t ReplyMarkWidth(const RawLayer::RawString& replyMark);

// Units from the buffer's front that fill one line starting at column
// `indent`. A line never ends before a character that attaches to the one in
// front of it (a sound mark, a combining mark, a variation selector, an emoji
// modifier, or whatever follows a zero-width joiner): such a run moves as one
// unit, as wide as its characters together. 0 when no full line is there yet
// or when the first unit does not fit.
std::int32_t FindWrapEnd(const ParagraphBuffer& buffer, std::int64_t indent,
                         const MailSettings& settings);

// "mr": joins the lines of each paragraph of one quote level and wraps them
// at WrapColumn display columns, marks included.
RawLayer::RawString Reflow(const RawLayer::RawString& text, const MailSettings& settings);
// Reflow written into text's own buffer as far as the result stays behind
// the text still to read, for a Utf8 text that no other handle shares: true
// when done (text is the result), false (text unchanged) when not.
bool ReflowInPlace(RawLayer::RawString& text, const MailSettings& settings);

}  // namespace Quillory
