#include "profile/profile_image.h"

#include <algorithm>
#include <cstring>

#include "files/byte_source.h"
#include "files/line_decoder.h"
#include "files/line_file.h"
#include "foundation/byte_stream.h"
#include "profile/profile_lines.h"

namespace RawLayer {

namespace {

constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

class BytesSource final : public RawByteSource {
public:
    explicit BytesSource(const std::string& bytes) : bytes_(bytes) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        const std::size_t n = std::min(bytes_.size() - pos_, static_cast<std::size_t>(size));
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + pos_, n);
        }
        pos_ += n;
        *done = static_cast<std::int32_t>(n);
        return true;
    }
    bool StepBack(std::int64_t bytes) override {
        if (bytes < 0 || static_cast<std::uint64_t>(bytes) > pos_) {
            return false;
        }
        pos_ -= static_cast<std::size_t>(bytes);
        return true;
    }

private:
    const std::string& bytes_;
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

Detection Detect(const std::string& bytes, std::int32_t blockSize) {
    BytesSource source(bytes);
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

RawEncoding FindEncoding(const std::string& bytes, std::int32_t blockSize, RawEncoding* bomKind) {
    const Detection found = Detect(bytes, blockSize);
    *bomKind = found.bomKind;
    return found.encoding;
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

bool ProfileImage::Assign(std::string bytes, std::int32_t blockSize) {
    bytes_ = std::move(bytes);
    lines_.clear();
    const Detection found = Detect(bytes_, blockSize);
    encoding_ = found.encoding;
    bomKind_ = found.bomKind;
    textStart_ = found.textStart;
    converter_.Reset(blockSize);
    if (!found.converts) {
        return false;
    }
    const std::size_t n = bytes_.size();
    const char* data = bytes_.data();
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
                // Two vectorised searches instead of a test of every byte.
                const void* lf = std::memchr(data + p, '\n', n - p);
                c = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
                const void* cr = std::memchr(data + p, '\r', c - p);
                if (cr != nullptr) {
                    c = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
                }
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
    const char* first = bytes_.data() + line.begin;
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
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bytes_.data() + line.begin);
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

bool ScanImageSection(ProfileImage& image, const RawString& wanted, RawParameterList& list,
                      std::vector<EntryOrigin>& origins) {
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
        if (text.IsEmpty() || IsCommentLine(text)) {
            continue;
        }
        const auto length = static_cast<std::size_t>(text.Length());
        const std::uint8_t* bytes = text.Bytes();
        if (std::memchr(bytes, 0, length) != nullptr) {
            RawParameterList pieces;
            ParseEntries(text, pieces);
            for (const RawParameterUnit& piece : pieces) {
                list.Append(piece.name, piece.value);
                origins.push_back(EntryOrigin{i, true, piece.name, piece.value});
            }
            continue;
        }
        // The one entry ParseEntries would read from the line.
        const void* equals = std::memchr(bytes, '=', length);
        const std::int32_t key =
            equals != nullptr ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(equals) - bytes)
                              : text.Length();
        EntryOrigin origin;
        origin.line = i;
        origin.name = RawString::FromRange(RawEncoding::Utf8, text, RawRange{0, key});
        origin.value = RawString::FromRange(
            RawEncoding::Utf8, text, RawRange{std::min(key + 1, text.Length()), text.Length()});
        list.Append(origin.name, origin.value);
        origins.push_back(origin);
    }
    return true;
}

bool ComposeRewrite(ProfileImage* image, const RawString& wanted, const RawParameterList& list,
                    const std::vector<EntryOrigin>& origins, std::string& out) {
    const RawEncoding file =
        image != nullptr ? WritingEncoding(image->Encoding()) : RawEncoding::Utf8;
    CodeConverter converter;
    converter.Reset(RawLineFile::kDefaultBlockSize);
    std::string result;
    bool unterminated = false;  // the last line copied has no line end
    bool written = false;
    const auto copy = [&](std::size_t from, std::size_t to) {
        result.append(image->Bytes(), from, to - from);
    };
    const auto writeWanted = [&]() -> bool {
        written = true;
        if (unterminated) {
            AppendLineEnd(result, file);
        }
        const RawString name = wanted.AsEncoding(RawEncoding::Utf8);
        RawString header(RawEncoding::Utf8, name.Length() + 2);
        header.AppendUnit('[');
        header.Append(name);
        header.AppendUnit(']');
        if (!AppendLine(result, header, file, converter)) {
            return false;
        }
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
            if (k < origins.size() && origins[k].shared) {
                while (group < entries.size() && group < origins.size() &&
                       origins[group].line == origins[k].line) {
                    same = same && unchanged(group);
                    ++group;
                }
            }
            if (same) {
                const ProfileImage::Line& line = image->LineAt(origins[k].line);
                copy(line.begin, line.textEnd);
                AppendLineEnd(result, file);
                k = group;
                continue;
            }
            // A line's entries stay on one line, each after a zero: on lines
            // of their own, a piece such as "[a" would read as a header.
            RawString line(RawEncoding::Utf8);
            const bool shared = k < origins.size() && origins[k].shared;
            for (; k < group; ++k) {
                const RawParameterUnit& entry = *entries[k];
                if (shared) {
                    line.AppendUnit(0);
                }
                line.Append(entry.name.AsEncoding(RawEncoding::Utf8));
                line.AppendUnit('=');
                line.Append(entry.value.AsEncoding(RawEncoding::Utf8));
            }
            if (!AppendLine(result, line, file, converter)) {
                return false;
            }
        }
        AppendLineEnd(result, file);
        return true;
    };
    if (image == nullptr) {
        if (!writeWanted()) {
            return false;
        }
        out.swap(result);
        return true;
    }
    result.reserve(image->Bytes().size() + 256);
    copy(0, image->TextStart());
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
                copy(line.begin, image->Bytes().size());
                out.swap(result);
                return true;
            }
            skipping = name.EqualsNoCase(wanted);
            if (skipping) {
                // The list holds the entries of every occurrence: written
                // again at each, a store would double them.
                if (!written && !writeWanted()) {
                    return false;
                }
                continue;
            }
        }
        if (!skipping) {
            copy(line.begin, line.end);
            unterminated = line.textEnd == line.end;
        }
    }
    if (!written && !writeWanted()) {
        return false;
    }
    out.swap(result);
    return true;
}

}  // namespace RawLayer
