#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/code_converter.h"
#include "foundation/byte_block.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "profile/profile_lines.h"
#include "profile/profile_scan.h"

namespace RawLayer {

// A profile's bytes as read, cut into lines in the encoding found, for the
// rewrite of one section: every line it does not change goes back as the
// bytes it was, whatever the encoding makes of them.
class ProfileImage {
public:
    using Line = LineSpan;

    ProfileImage() = default;
    ProfileImage(const ProfileImage&) = delete;
    ProfileImage& operator=(const ProfileImage&) = delete;

    // Takes the file's bytes, finds the mark and the encoding as the line
    // reader with blocks of blockSize does, and cuts the lines. False when
    // that reader would stop part-way: then the rest of the file is unseen,
    // and a rewrite would hide it or put sections where no reader finds them.
    bool Assign(ByteBlock bytes, std::int32_t blockSize);
    // The same for a copy of bytes.
    bool Assign(const std::string& bytes, std::int32_t blockSize);

    RawEncoding Encoding() const { return encoding_; }
    RawEncoding BomKind() const { return bomKind_; }
    const ByteBlock& Bytes() const { return bytes_; }
    std::size_t TextStart() const { return textStart_; }
    std::size_t LineCount() const { return lines_.size(); }
    const Line& LineAt(std::size_t i) const { return lines_[i]; }
    const Line* Lines() const { return lines_.data(); }
    bool IsHeader(std::size_t i) const;
    // The line's text as the line reader delivers it (Utf8, no line end);
    // valid until the next call. False when it cannot be converted.
    bool Text(std::size_t i, RawString& text);

private:
    bool Converted() const;

    ByteBlock bytes_;
    std::vector<Line> lines_;
    std::size_t textStart_ = 0;
    RawEncoding encoding_ = RawEncoding::Ansi;
    RawEncoding bomKind_ = RawEncoding::Ansi;
    CodeConverter converter_;
};

// Where an entry of a section's list came from: its line, with the strings
// read from it. While the list still holds those strings the entry is
// unchanged, and the rewrite can copy the line's bytes.
struct EntryOrigin {
    std::size_t line = static_cast<std::size_t>(-1);  // none: a new entry
    bool shared = false;  // the line holds other entries too (zero-separated)
    RawString name;
    RawString value;
};

// New content for a profile, as runs of the bytes read (copied only when
// written out) and of new bytes between them: a store into a large file
// writes the runs it keeps straight from what was read.
class RewriteBytes {
public:
    explicit RewriteBytes(const ByteBlock* read) : read_(read) {}
    RewriteBytes(const RewriteBytes&) = delete;
    RewriteBytes& operator=(const RewriteBytes&) = delete;

    // The bytes read from from to to come next.
    void Copy(std::size_t from, std::size_t to);
    // New bytes come next: append them to the string returned.
    std::string& Fresh() { return fresh_; }

    std::size_t Size();
    // Whether the content is the bytes read, unchanged.
    bool SameAsRead();
    // Calls run(bytes, count) for each run in order, until it returns false;
    // false then.
    template <typename Run>
    bool ForEachRun(Run run) {
        Seal();
        for (const Piece& piece : pieces_) {
            const char* from = piece.read ? read_->Data() : fresh_.data();
            if (!run(from + piece.begin, piece.end - piece.begin)) {
                return false;
            }
        }
        return true;
    }
    std::string Joined();
    // Copies count bytes of the content from offset on into buffer.
    void CopyOut(std::size_t offset, void* buffer, std::size_t count);

private:
    struct Piece {
        bool read;  // of the bytes read, else of fresh_
        std::size_t begin;
        std::size_t end;
    };
    // Records the new bytes appended since the last piece.
    void Seal();
    void Add(bool read, std::size_t begin, std::size_t end);

    const ByteBlock* read_;
    std::string fresh_;
    std::size_t sealed_ = 0;
    std::vector<Piece> pieces_;
};

// The new content of the profile held in image (nullptr for none) with the
// first section named wanted replaced by list, the later ones left out, or list
// added as that section; the lines of every other section, those before the
// first header and those from a header with an empty name on are copied as
// their bytes. New lines are in the encoding the profile is written in, each
// ended by CR LF. False when that encoding cannot hold a new line exactly.
bool ComposeRewrite(ProfileImage* image, const RawString& wanted, const RawParameterList& list,
                    const std::vector<EntryOrigin>& origins, RewriteBytes& out);

// Calls entryLine(i, text) for each line of the sections named wanted that
// holds entries, in file order, until it returns false; false when a line
// cannot be converted (or entryLine failed).
template <typename EntryLine>
bool ForEachEntryLine(ProfileImage& image, const RawString& wanted, EntryLine entryLine) {
    bool inWanted = false;
    RawString text;
    for (std::size_t i = 0; i < image.LineCount(); ++i) {
        const bool header = image.IsHeader(i);
        if (!header && !inWanted) {
            continue;
        }
        if (!image.Text(i, text)) {
            return false;
        }
        if (header) {
            const RawString name = HeaderName(text);
            if (name.IsEmpty()) {
                break;
            }
            inWanted = name.EqualsNoCase(wanted);
            continue;
        }
        if (!text.IsEmpty() && !IsCommentLine(text) && !entryLine(i, text)) {
            return false;
        }
    }
    return true;
}

// Where the first entry named key (any letter case) of the sections named
// wanted is: its line and its piece among the line's zero-separated ones,
// with its value in *value; line kNoEntry when there is none. False when a
// line cannot be converted.
constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
struct EntryPlace {
    std::size_t line = kNoEntry;
    int piece = 0;
};
bool FindImageEntry(ProfileImage& image, const RawString& wanted, const RawString& key,
                    EntryPlace* place, RawString* value);
// What ComposeRewrite makes of the section's entries after the list's
// SetValue(key, value), without building the list: the entry at place (as
// FindImageEntry found it) gets the value, or key=value is added last.
bool ComposeExchange(ProfileImage* image, const RawString& wanted, const RawString& key,
                     const RawString& value, const EntryPlace& place, RewriteBytes& out);

// The encoding the line reader with blocks of blockSize finds for content,
// and the mark it finds before it.
RawEncoding FindEncoding(RewriteBytes& content, std::int32_t blockSize, RawEncoding* bomKind);

// The encoding a profile read as found is written in: a new or plain-ASCII
// file is UTF-8, a file that is no text is written as its bytes.
RawEncoding WritingEncoding(RawEncoding found);

// Whether bytes read as the one and as the other encoding give the same lines.
bool ReadAlike(RawEncoding a, RawEncoding b);

}  // namespace RawLayer
