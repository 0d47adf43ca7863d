#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/code_converter.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace RawLayer {

// A profile's bytes as read, cut into lines in the encoding found, for the
// rewrite of one section: every line it does not change goes back as the
// bytes it was, whatever the encoding makes of them.
class ProfileImage {
public:
    struct Line {
        std::size_t begin;    // the line's first byte
        std::size_t textEnd;  // where its line end starts (end when it has none)
        std::size_t end;      // the next line's first byte
    };

    ProfileImage() = default;
    ProfileImage(const ProfileImage&) = delete;
    ProfileImage& operator=(const ProfileImage&) = delete;

    // Takes the file's bytes, finds the mark and the encoding as the line
    // reader with blocks of blockSize does, and cuts the lines. False when
    // that reader would stop part-way: then the rest of the file is unseen,
    // and a rewrite would hide it or put sections where no reader finds them.
    bool Assign(std::string bytes, std::int32_t blockSize);

    RawEncoding Encoding() const { return encoding_; }
    RawEncoding BomKind() const { return bomKind_; }
    const std::string& Bytes() const { return bytes_; }
    std::size_t TextStart() const { return textStart_; }
    std::size_t LineCount() const { return lines_.size(); }
    const Line& LineAt(std::size_t i) const { return lines_[i]; }
    bool IsHeader(std::size_t i) const;
    // The line's text as the line reader delivers it (Utf8, no line end);
    // valid until the next call. False when it cannot be converted.
    bool Text(std::size_t i, RawString& text);

private:
    bool Converted() const;

    std::string bytes_;
    std::vector<Line> lines_;
    std::size_t textStart_ = 0;
    RawEncoding encoding_ = RawEncoding::Ansi;
    RawEncoding bomKind_ = RawEncoding::Ansi;
    CodeConverter converter_;
};

// The encoding the line reader with blocks of blockSize finds for bytes, and
// the mark it finds before them.
RawEncoding FindEncoding(const std::string& bytes, std::int32_t blockSize, RawEncoding* bomKind);

// Where an entry of a section's list came from: its line, with the strings
// read from it. While the list still holds those strings the entry is
// unchanged, and the rewrite can copy the line's bytes.
struct EntryOrigin {
    std::size_t line = static_cast<std::size_t>(-1);  // none: a new entry
    bool shared = false;  // the line holds other entries too (zero-separated)
    RawString name;
    RawString value;
};

// Appends the entries of every section named wanted (any letter case) to
// list, as the section scan of the line reader reads them, and their origins,
// one for each entry appended. False when a line cannot be converted.
bool ScanImageSection(ProfileImage& image, const RawString& wanted, RawParameterList& list,
                      std::vector<EntryOrigin>& origins);

// The bytes of the profile held in image (nullptr for none) with the first
// section named wanted replaced by list, the later ones left out, or list
// added as that section; the lines of every other section, those before the
// first header and those from a header with an empty name on are copied as
// their bytes. New lines are in the encoding the profile is written in, each
// ended by CR LF. False, leaving out as it was, when that encoding cannot
// hold a new line exactly.
bool ComposeRewrite(ProfileImage* image, const RawString& wanted, const RawParameterList& list,
                    const std::vector<EntryOrigin>& origins, std::string& out);

// The encoding a profile read as found is written in: a new or plain-ASCII
// file is UTF-8, a file that is no text is written as its bytes.
RawEncoding WritingEncoding(RawEncoding found);

// Whether bytes read as the one and as the other encoding give the same lines.
bool ReadAlike(RawEncoding a, RawEncoding b);

}  // namespace RawLayer
