#include "profile/profile_image.h"

#include <algorithm>
#include <cstring>

#include "files/byte_source.h"
#include "files/line_decoder.h"
#include "files/line_file.h"
#include "foundation/byte_stream.h"
#include "profile/profile_lines.h"
#include "profile/profile_scan.h"

namespace RawLayer {

namespace {

constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

class RunsSource final : public RawByteSource {
public:
    explicit RunsSource(RewriteBytes& content) : content_(content), size_(content.Size()) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        const std::size_t n = std::min(size_ - pos_, static_cast<std::size_t>(size));
        content_.CopyOut(pos_, buffer, n);
        pos_ += n;
        *done = static_cast<std::int32_t>(n);
        return true;
    }
    bool StepBack(std::int64_t bytes) override { return StepBackWithin(pos_, bytes); }

private:
    RewriteBytes& content_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool IsLead932(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool IsUtf16(RawEncoding e) {
    return e == RawEncoding::Utf16LE || e == RawEncoding::Utf16BE;
}

// Encodings the line reader hands on as their bytes, labelled Utf8.
bool ReadRaw(RawEncoding e) {
    return e == RawEncoding::Ansi || e == RawEncoding::Utf8 || e == RawEncoding::Binary;
}

// The first block as the line reader decodes it: the mark, the encoding,
// where the text starts, and whether that block converts at all.
struct Detection {
    RawEncoding encoding = RawEncoding::Ansi;
    RawEncoding bomKind = RawEncoding::Ansi;
    std::size_t textStart = 0;
    bool converts = true;
};

Detection Detect(RawByteSource& source, std::int32_t blockSize) {
    LineDecoder decoder;
    decoder.Reset(blockSize, RawEncoding::Ansi, RawEncoding::Utf8,
                  kDetectBom | kSkipBom | kGuessEncoding);
    Detection found;
    found.converts = decoder.ReadBlock(source) != BlockResult::ConversionFailed;
    found.encoding = found.converts ? decoder.sourceEncoding : RawEncoding::Binary;
    found.bomKind = decoder.bomKind;
    found.textStart = static_cast<std::size_t>(decoder.rawStart);
    return found;
}

// The bytes of a line end: CR LF in the file's unit width and order.
void AppendLineEnd(std::string& out, RawEncoding file) {
    if (file == RawEncoding::Utf16LE) {
        out.append("\r\0\n\0", 4);
    } else if (file == RawEncoding::Utf16BE) {
        out.append("\0\r\0\n", 4);
    } else {
        out.append("\r\n", 2);
    }
}

// A line in the file's encoding, as the line writer puts it: an Ansi file
// takes every string as its bytes, an Ansi string goes into any file as its
// bytes, and every other string is converted exactly or refused.
bool AppendLine(std::string& out, const RawString& line, RawEncoding file,
                CodeConverter& converter) {
    RawEncoding source = line.Encoding();
    std::int32_t count = line.Length();
    if (source == RawEncoding::Wide) {
        source = RawEncoding::Utf16LE;
        count *= 2;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(line.Data());
    if (file == RawEncoding::Ansi || source == RawEncoding::Ansi || source == file) {
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    } else if (count > 0) {
        converter.SetOutLength(0);
        if (!converter.ConvertExact(file, source, bytes, count)) {
            return false;
        }
        out.append(reinterpret_cast<const char*>(converter.Out()),
                   static_cast<std::size_t>(converter.OutLength()));
    }
    AppendLineEnd(out, file);
    return true;
}

}  // namespace

RawEncoding FindEncoding(RewriteBytes& content, std::int32_t blockSize, RawEncoding* bomKind) {
    RunsSource source(content);
    const Detection found = Detect(source, blockSize);
    *bomKind = found.bomKind;
    return found.encoding;
}

void RewriteBytes::Add(bool read, std::size_t begin, std::size_t end) {
    if (begin == end) {
        return;
    }
    if (!pieces_.empty() && pieces_.back().read == read && pieces_.back().end == begin) {
        pieces_.back().end = end;
    } else {
        pieces_.push_back(Piece{read, begin, end});
    }
}

void RewriteBytes::Seal() {
    Add(false, sealed_, fresh_.size());
    sealed_ = fresh_.size();
}

void RewriteBytes::Copy(std::size_t from, std::size_t to) {
    Seal();
    Add(true, from, to);
}

std::size_t RewriteBytes::Size() {
    Seal();
    std::size_t size = 0;
    for (const Piece& piece : pieces_) {
        size += piece.end - piece.begin;
    }
    return size;
}

bool RewriteBytes::SameAsRead() {
    if (read_ == nullptr || Size() != read_->Size()) {
        return false;
    }
    std::size_t at = 0;
    return ForEachRun([&](const char* bytes, std::size_t count) {
        const bool same = std::memcmp(bytes, read_->Data() + at, count) == 0;
        at += count;
        return same;
    });
}

void RewriteBytes::CopyOut(std::size_t offset, void* buffer, std::size_t count) {
    auto* to = static_cast<char*>(buffer);
    std::size_t at = 0;
    ForEachRun([&](const char* bytes, std::size_t n) {
        if (count == 0) {
            return false;
        }
        if (offset < at + n) {
            const std::size_t skip = offset > at ? offset - at : 0;
            const std::size_t take = std::min(n - skip, count);
            std::memcpy(to, bytes + skip, take);
            to += take;
            count -= take;
            offset += take;
        }
        at += n;
        return true;
    });
}

std::string RewriteBytes::Joined() {
    std::string joined;
    joined.reserve(Size());
    ForEachRun([&](const char* bytes, std::size_t count) {
        joined.append(bytes, count);
        return true;
    });
    return joined;
}

RawEncoding WritingEncoding(RawEncoding found) {
    switch (found) {
        case RawEncoding::Ansi:
            return RawEncoding::Utf8;
        case RawEncoding::Binary:
            return RawEncoding::Ansi;
        default:
            return found;
    }
}

bool ReadAlike(RawEncoding a, RawEncoding b) {
    return a == b || (ReadRaw(a) && ReadRaw(b));
}

bool ProfileImage::Converted() const {
    return !ReadRaw(encoding_);
}

bool ProfileImage::Assign(const std::string& bytes, std::int32_t blockSize) {
    return Assign(ByteBlock::CopyOf(bytes.data(), bytes.size()), blockSize);
}

bool ProfileImage::Assign(ByteBlock bytes, std::int32_t blockSize) {
    bytes_ = std::move(bytes);
    lines_.clear();
    MemorySource source(bytes_.Data(), bytes_.Size());
    const Detection found = Detect(source, blockSize);
    encoding_ = found.encoding;
    bomKind_ = found.bomKind;
    textStart_ = found.textStart;
    converter_.Reset(blockSize);
    if (!found.converts) {
        return false;
    }
    const std::size_t n = bytes_.Size();
    const char* data = bytes_.Data();
    if (!IsUtf16(encoding_)) {
        const bool pairs = encoding_ == RawEncoding::ShiftJis;
        for (std::size_t p = textStart_; p < n;) {
            std::size_t c = p;
            if (pairs) {
                // A lead byte takes the byte after it whatever that is (a
                // zero aside), a CR or LF too: the converter reads them as one
                // character, so the reader sees no line end there.
                while (c < n && data[c] != '\n' && data[c] != '\r') {
                    c += IsLead932(static_cast<unsigned char>(data[c])) && c + 1 < n &&
                                 data[c + 1] != 0
                             ? 2
                             : 1;
                }
                c = std::min(c, n);
            } else {
                c = FindLineEnd(reinterpret_cast<const std::uint8_t*>(data), p, n);
            }
            std::size_t next = c;
            if (c < n) {
                next = c + (data[c] == '\r' && c + 1 < n && data[c + 1] == '\n' ? 2 : 1);
            }
            lines_.push_back(Line{p, c, next});
            p = next;
        }
    } else {
        // Half a unit at the end is a character the reader cannot finish.
        if ((n - textStart_) % 2 != 0) {
            return false;
        }
        const int low = encoding_ == RawEncoding::Utf16LE ? 0 : 1;
        const auto unitAt = [&](std::size_t p) {
            return static_cast<unsigned char>(data[p + low]) |
                   static_cast<unsigned char>(data[p + 1 - low]) << 8;
        };
        for (std::size_t p = textStart_; p < n;) {
            std::size_t c = p;
            while (c < n && unitAt(c) != '\n' && unitAt(c) != '\r') {
                c += 2;
            }
            std::size_t next = c;
            if (c < n) {
                next = c + (unitAt(c) == '\r' && c + 2 < n && unitAt(c + 2) == '\n' ? 4 : 2);
            }
            lines_.push_back(Line{p, c, next});
            p = next;
        }
    }
    // The reader stops at a line over its bound, at one it cannot convert,
    // and at a converted file that ends inside a character.
    RawString text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (!Converted()) {
            if (line.textEnd - line.begin > static_cast<std::size_t>(kMaxLineBytes)) {
                return false;
            }
            continue;
        }
        if (line.textEnd - line.begin > static_cast<std::size_t>(kMaxLineBytes) ||
            !Text(i, text) || text.Length() > kMaxLineBytes) {
            return false;
        }
    }
    if (Converted() && !lines_.empty() && lines_.back().textEnd == n) {
        const Line& last = lines_.back();
        const auto length = static_cast<std::int32_t>(last.textEnd - last.begin);
        const std::int32_t whole = CompleteLength(
            encoding_, reinterpret_cast<const std::uint8_t*>(data + last.begin), length);
        if (whole < length && length - whole <= 5) {
            return false;
        }
    }
    return true;
}

bool ProfileImage::IsHeader(std::size_t i) const {
    const Line& line = lines_[i];
    if (line.textEnd == line.begin) {
        return false;
    }
    const char* first = bytes_.Data() + line.begin;
    switch (encoding_) {
        case RawEncoding::Utf16LE:
            return first[0] == '[' && first[1] == 0;
        case RawEncoding::Utf16BE:
            return first[0] == 0 && first[1] == '[';
        default:
            return first[0] == '[';
    }
}

bool ProfileImage::Text(std::size_t i, RawString& text) {
    const Line& line = lines_[i];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bytes_.Data() + line.begin);
    const auto length = static_cast<std::int32_t>(line.textEnd - line.begin);
    if (!Converted()) {
        text.BorrowUnits(RawEncoding::Utf8, bytes, length);
        return true;
    }
    converter_.SetOutLength(0);
    if (length > 0 && !converter_.Convert(RawEncoding::Utf8, encoding_, bytes, length)) {
        return false;
    }
    text.BorrowUnits(RawEncoding::Utf8, length > 0 ? converter_.Out() : bytes,
                     length > 0 ? converter_.OutLength() : 0);
    return true;
}

namespace {

// The header line of the section as the caller names it.
bool AppendHeader(std::string& out, const RawString& wanted, RawEncoding file,
                  CodeConverter& converter) {
    const RawString name = wanted.AsEncoding(RawEncoding::Utf8);
    RawString header(RawEncoding::Utf8, name.Length() + 2);
    header.AppendUnit('[');
    header.Append(name);
    header.AppendUnit(']');
    return AppendLine(out, header, file, converter);
}

// A line of entries as the rewrite writes it: each name=value, each after a
// zero when they shared a line, so that they share it again (on lines of
// their own, a piece such as "[a" would read as a header).
RawString EntriesLine(const RawParameterUnit* const* entries, std::size_t count, bool shared) {
    RawString line(RawEncoding::Utf8);
    for (std::size_t k = 0; k < count; ++k) {
        if (shared) {
            line.AppendUnit(0);
        }
        line.Append(entries[k]->name.AsEncoding(RawEncoding::Utf8));
        line.AppendUnit('=');
        line.Append(entries[k]->value.AsEncoding(RawEncoding::Utf8));
    }
    return line;
}

// The walk both rewrites share: every line outside the wanted sections is
// copied as its bytes, and at the first of them (or at the end, or before a
// header with an empty name) comes the header, what writeEntries(out, file,
// converter) writes and one empty line.
template <typename WriteEntries>
bool ComposeSection(ProfileImage* image, const RawString& wanted, RewriteBytes& out,
                    WriteEntries writeEntries) {
    const RawEncoding file =
        image != nullptr ? WritingEncoding(image->Encoding()) : RawEncoding::Utf8;
    CodeConverter converter;
    converter.Reset(RawLineFile::kDefaultBlockSize);
    bool unterminated = false;  // the last line copied has no line end
    bool written = false;
    const auto writeWanted = [&]() -> bool {
        written = true;
        if (unterminated) {
            AppendLineEnd(out.Fresh(), file);
        }
        if (!AppendHeader(out.Fresh(), wanted, file, converter) ||
            !writeEntries(out, file, converter)) {
            return false;
        }
        AppendLineEnd(out.Fresh(), file);
        return true;
    };
    if (image == nullptr) {
        return writeWanted();
    }
    out.Copy(0, image->TextStart());
    bool skipping = false;
    RawString text;
    for (std::size_t i = 0; i < image->LineCount(); ++i) {
        const ProfileImage::Line& line = image->LineAt(i);
        if (image->IsHeader(i)) {
            if (!image->Text(i, text)) {
                return false;
            }
            const RawString name = HeaderName(text);
            if (name.IsEmpty()) {
                // Readers stop here: the section must come before it to be
                // found, and what follows is kept as it is.
                if (!written && !writeWanted()) {
                    return false;
                }
                out.Copy(line.begin, image->Bytes().Size());
                return true;
            }
            skipping = name.EqualsNoCase(wanted);
            if (skipping) {
                // The entries of every occurrence go in once, here: written
                // again at each, a store would double them.
                if (!written && !writeWanted()) {
                    return false;
                }
                continue;
            }
        }
        if (!skipping) {
            out.Copy(line.begin, line.end);
            unterminated = line.textEnd == line.end;
        }
    }
    return written || writeWanted();
}

// A line kept as its bytes, with the line end the rewrite gives every line.
void CopyLine(ProfileImage& image, std::size_t i, RewriteBytes& out, RawEncoding file) {
    const ProfileImage::Line& line = image.LineAt(i);
    std::string end;
    AppendLineEnd(end, file);
    // A line that ends so already is one run with the lines around it.
    if (line.end - line.textEnd == end.size() &&
        std::memcmp(image.Bytes().Data() + line.textEnd, end.data(), end.size()) == 0) {
        out.Copy(line.begin, line.end);
        return;
    }
    out.Copy(line.begin, line.textEnd);
    out.Fresh() += end;
}

bool HoldsZero(const RawString& text) {
    return std::memchr(text.Bytes(), 0, static_cast<std::size_t>(text.Length())) != nullptr;
}

// The key of a line without zeros: the units before its first "=".
std::int32_t KeyEnd(const RawString& text) {
    const std::uint8_t* bytes = text.Bytes();
    const void* equals = std::memchr(bytes, '=', static_cast<std::size_t>(text.Length()));
    return equals != nullptr
               ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(equals) - bytes)
               : text.Length();
}

}  // namespace

bool ComposeRewrite(ProfileImage* image, const RawString& wanted, const RawParameterList& list,
                    const std::vector<EntryOrigin>& origins, RewriteBytes& out) {
    return ComposeSection(image, wanted, out, [&](RewriteBytes& to, RawEncoding file,
                                                  CodeConverter& converter) {
        // The entries of one line follow one another in the list, and no
        // store removes one: a line's group is whole.
        std::vector<const RawParameterUnit*> entries;
        for (const RawParameterUnit& entry : list) {
            entries.push_back(&entry);
        }
        const auto unchanged = [&](std::size_t k) {
            return k < origins.size() && origins[k].line != kNoLine &&
                   entries[k]->name.Data() == origins[k].name.Data() &&
                   entries[k]->value.Data() == origins[k].value.Data();
        };
        for (std::size_t k = 0; k < entries.size();) {
            std::size_t group = k + 1;
            bool same = unchanged(k);
            const bool shared = k < origins.size() && origins[k].shared;
            if (shared) {
                while (group < entries.size() && group < origins.size() &&
                       origins[group].line == origins[k].line) {
                    same = same && unchanged(group);
                    ++group;
                }
            }
            if (same) {
                CopyLine(*image, origins[k].line, to, file);
            } else if (!AppendLine(to.Fresh(), EntriesLine(&entries[k], group - k, shared), file,
                                   converter)) {
                return false;
            }
            k = group;
        }
        return true;
    });
}

bool FindImageEntry(ProfileImage& image, const RawString& wanted, const RawString& key,
                    EntryPlace* place, RawString* value) {
    *place = EntryPlace();
    return ForEachEntryLine(image, wanted, [&](std::size_t i, const RawString& text) {
        if (HoldsZero(text)) {
            RawParameterList pieces;
            ParseEntries(text, pieces);
            int piece = 0;
            for (const RawParameterUnit& unit : pieces) {
                if (unit.name.EqualsNoCase(key)) {
                    *place = EntryPlace{i, piece};
                    *value = unit.value;
                    return false;
                }
                ++piece;
            }
            return true;
        }
        const std::int32_t keyEnd = KeyEnd(text);
        if (!text.EqualsNoCase(RawRange{0, keyEnd}, key, key.Whole())) {
            return true;
        }
        *place = EntryPlace{i, 0};
        *value = RawString::FromRange(RawEncoding::Utf8, text,
                                      RawRange{std::min(keyEnd + 1, text.Length()), text.Length()});
        return false;
    }) || place->line != kNoEntry;
}

bool ComposeExchange(ProfileImage* image, const RawString& wanted, const RawString& key,
                     const RawString& value, const EntryPlace& place, RewriteBytes& out) {
    return ComposeSection(image, wanted, out, [&](RewriteBytes& to, RawEncoding file,
                                                  CodeConverter& converter) {
        const auto line = [&](std::size_t i, const RawString& text) {
            RawParameterList pieces;
            const bool shared = HoldsZero(text);
            if (shared) {
                ParseEntries(text, pieces);
                if (pieces.IsEmpty()) {
                    return true;  // a line of zeros holds no entry, and goes
                }
            }
            if (i != place.line) {
                CopyLine(*image, i, to, file);
                return true;
            }
            // The value it holds already: the line stays as it is.
            if (!shared) {
                const std::int32_t keyEnd = KeyEnd(text);
                const std::int32_t from = std::min(keyEnd + 1, text.Length());
                if (text.Length() - from == value.Length() &&
                    std::memcmp(text.Bytes() + from, value.Bytes(),
                                static_cast<std::size_t>(value.Length())) == 0) {
                    CopyLine(*image, i, to, file);
                    return true;
                }
            }
            if (!shared) {
                const std::int32_t keyEnd = KeyEnd(text);
                pieces.Append(RawString::FromRange(RawEncoding::Utf8, text, RawRange{0, keyEnd}),
                              RawString());
            }
            std::vector<const RawParameterUnit*> entries;
            int piece = 0;
            bool same = false;
            for (RawParameterUnit& unit : pieces) {
                if (piece++ == place.piece) {
                    same = shared && unit.value.Equals(value);
                    unit.value = value;
                }
                entries.push_back(&unit);
            }
            if (same) {
                CopyLine(*image, i, to, file);
                return true;
            }
            return AppendLine(to.Fresh(), EntriesLine(entries.data(), entries.size(), shared),
                              file, converter);
        };
        if (image != nullptr && !ForEachEntryLine(*image, wanted, line)) {
            return false;
        }
        if (place.line != kNoEntry) {
            return true;
        }
        RawParameterList added;
        added.Append(key, value);
        const RawParameterUnit* entry = nullptr;
        for (const RawParameterUnit& unit : added) {
            entry = &unit;
        }
        return AppendLine(to.Fresh(), EntriesLine(&entry, 1, false), file, converter);
    });
}

}  // namespace RawLayer
