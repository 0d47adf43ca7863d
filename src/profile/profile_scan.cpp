#include "profile/profile_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "profile/profile_lines.h"

namespace RawLayer {

namespace {

// Encodings the line reader hands on as their bytes.
bool ReadAsBytes(RawEncoding e) {
    return e == RawEncoding::Ansi || e == RawEncoding::Utf8 || e == RawEncoding::Binary;
}

// The first CR or LF in [from, to), else to, by bytes.
std::size_t FindLineEndByBytes(const std::uint8_t* data, std::size_t from, std::size_t to) {
    while (from < to && data[from] != '\n' && data[from] != '\r') {
        ++from;
    }
    return from;
}

}  // namespace

// The first CR or LF in [from, to), else to. Not memchr: one C library's
// memchr (Windows' msvcrt, as Wine has it) tests byte by byte, and a second
// pass for the other byte would read everything twice.
#if defined(__SSE2__)
// Bytes up to CR (line ends, tabs, other controls) are rare in a profile's
// text: one unsigned minimum per 16 bytes and one test per 64 find a block
// that may hold one, which is then looked at byte by byte.
std::size_t FindLineEnd(const std::uint8_t* data, std::size_t from, std::size_t to) {
    const __m128i above = _mm_set1_epi8('\r' + 1);
    std::size_t p = from;
    for (; to - p >= 64; p += 64) {
        const auto* v = reinterpret_cast<const __m128i*>(data + p);
        const __m128i low = _mm_min_epu8(_mm_min_epu8(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_min_epu8(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, above), above)) != 0xFFFF) {
            const std::size_t c = FindLineEndByBytes(data, p, p + 64);
            if (c < p + 64) {
                return c;
            }
        }
    }
    return FindLineEndByBytes(data, p, to);
}
#else
std::size_t FindLineEnd(const std::uint8_t* data, std::size_t from, std::size_t to) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    Bytes lf;
    Bytes cr;
    std::memset(&lf, '\n', sizeof lf);
    std::memset(&cr, '\r', sizeof cr);
    std::size_t p = from;
    for (; to - p >= sizeof(Bytes); p += sizeof(Bytes)) {
        Bytes v;
        std::memcpy(&v, data + p, sizeof v);
        const auto hit = (v == lf) | (v == cr);
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            break;
        }
    }
    return FindLineEndByBytes(data, p, to);
}
#endif

bool HandleSource::Read(void* buffer, std::int32_t size, std::int32_t* done) {
    const bool ok = handle_.Read(buffer, static_cast<std::size_t>(size));
    *done = ok ? static_cast<std::int32_t>(handle_.LastCount()) : 0;
    return ok;
}

bool HandleSource::StepBack(std::int64_t bytes) {
    return handle_.Seek(-bytes);
}

bool MemorySource::Read(void* buffer, std::int32_t size, std::int32_t* done) {
    const std::size_t n = std::min(size_ - pos_, static_cast<std::size_t>(size));
    if (n > 0) {
        std::memcpy(buffer, bytes_ + pos_, n);
    }
    pos_ += n;
    *done = static_cast<std::int32_t>(n);
    return true;
}

bool StepBackWithin(std::size_t& pos, std::int64_t bytes) {
    if (bytes < 0 || static_cast<std::uint64_t>(bytes) > pos) {
        return false;
    }
    pos -= static_cast<std::size_t>(bytes);
    return true;
}

bool MemorySource::StepBack(std::int64_t bytes) {
    return StepBackWithin(pos_, bytes);
}

// The decoder's reads through the scan, counted, so that the scan can give
// the source back at its start.
class CountedSource final : public RawByteSource {
public:
    CountedSource(RawByteSource& source, std::int64_t& position)
        : source_(source), position_(position) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        const bool ok = source_.Read(buffer, size, done);
        position_ += *done;
        return ok;
    }
    bool StepBack(std::int64_t bytes) override {
        if (!source_.StepBack(bytes)) {
            return false;
        }
        position_ -= bytes;
        return true;
    }

private:
    RawByteSource& source_;
    std::int64_t& position_;
};

ProfileScan::ProfileScan(const void* bytes, const LineSpan* lines, std::size_t lineCount,
                         RawEncoding encoding, RawEncoding mark)
    : data_(static_cast<const std::uint8_t*>(bytes)),
      lines_(lines),
      lineCount_(lineCount),
      atEnd_(true) {
    decoder_.sourceEncoding = encoding;
    decoder_.bomKind = mark;
}

bool ProfileScan::ReachedEnd(std::size_t got, std::size_t asked) const {
    return fileSize_ >= 0 && got < asked && position_ >= fileSize_;
}

bool ProfileScan::Begin(std::int32_t blockSize) {
    if (source_ == nullptr) {
        return true;
    }
    // The guess on the first block only; what the line reader would read
    // ahead for, the scan looks at as it reads.
    decoder_.Reset(blockSize, RawEncoding::Ansi, RawEncoding::Utf8, kDetectBom | kSkipBom);
    CountedSource counted(*source_, position_);
    const BlockResult first = decoder_.ReadBlock(counted);
    if (first == BlockResult::Ok && decoder_.sourceEncoding == RawEncoding::Ansi) {
        decoder_.sourceEncoding = decoder_.GuessBlockEncoding(
            decoder_.raw.get() + decoder_.rawStart, decoder_.rawEnd - decoder_.rawStart);
        guessOpen_ = decoder_.sourceEncoding == RawEncoding::Ansi;
        guessFrom_ = guessed_ = position_;
    }
    if (!ReadAsBytes(decoder_.sourceEncoding) && first != BlockResult::ReadFailed) {
        counted.StepBack(position_);
        return false;
    }
    if (first == BlockResult::ReadFailed) {
        state_ = LineFileState::ReadFailed;
        return true;
    }
    // Reads of one block into a buffer that stays in the cache: a large
    // section passed over costs its copy out of the system and a look.
    // Larger reads measured slower (more of the buffer to fault in, less
    // of it in the nearest cache).
    readSize_ = static_cast<std::size_t>(blockSize);
    // The first block stays where the decoder read it (with room for a
    // terminator): a small profile touches no more than its own pages.
    const auto end = static_cast<std::size_t>(decoder_.rawEnd);
    pos_ = static_cast<std::size_t>(decoder_.rawStart);
    end_ = end;
    capacity_ = static_cast<std::size_t>(decoder_.rawCapacity) + 2;
    buffer_ = std::move(decoder_.raw);
    data_ = buffer_.get();
    atEnd_ = first == BlockResult::EndOfData || ReachedEnd(end, readSize_);
    const RawEncoding encoding = decoder_.sourceEncoding;
    const RawEncoding mark = decoder_.bomKind;
    decoder_.Free();
    decoder_.sourceEncoding = encoding;
    decoder_.bomKind = mark;
    return true;
}

bool ProfileScan::Fill(std::size_t keep) {
    const std::size_t kept = end_ - keep;
    // A line held whole grows the buffer; the read grows with it, so that a
    // long clip takes few reads.
    const std::size_t want = kept > readSize_ ? kept : readSize_;
    if (capacity_ < kept + want + 1) {
        const std::size_t grown = std::max(2 * capacity_, kept + want + 1);
        std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[grown]);
        if (kept > 0) {
            std::memcpy(fresh.get(), buffer_.get() + keep, kept);
        }
        buffer_ = std::move(fresh);
        capacity_ = grown;
        data_ = buffer_.get();
    } else if (keep > 0 && kept > 0) {
        std::memmove(buffer_.get(), buffer_.get() + keep, kept);
    }
    pos_ -= keep;
    end_ = kept;
    std::int32_t done = 0;
    if (!source_->Read(buffer_.get() + end_, static_cast<std::int32_t>(want), &done)) {
        state_ = LineFileState::ReadFailed;
        return false;
    }
    position_ += done;
    if (done == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(done);
    atEnd_ = ReachedEnd(static_cast<std::size_t>(done), want);
    return true;
}

bool ProfileScan::More(std::size_t keep) {
    if (!Fill(keep)) {
        return false;
    }
    if (guessOpen_) {
        Guess();
    }
    return true;
}

namespace {

// The first byte from `from` on that is no 7-bit character but 7F or above
// (a zero is one while the guess takes zeros for no UTF-16), else to.
std::size_t FindPastAscii(const std::uint8_t* data, std::size_t from, std::size_t to) {
    constexpr std::size_t kStep = 32;
    for (; to - from >= kStep; from += kStep) {
        std::uint8_t high = 0;
        for (std::size_t i = 0; i < kStep; ++i) {
            // 7F and above all have their top bit once one is added.
            high |= static_cast<std::uint8_t>(data[from + i] + 1) | data[from + i];
        }
        if ((high & 0x80) != 0) {
            break;
        }
    }
    while (from < to && data[from] < 0x7F) {
        ++from;
    }
    return from;
}

}  // namespace

void ProfileScan::Guess() {
    const std::int64_t base = position_ - static_cast<std::int64_t>(end_);  // data_[0]'s place
    const std::size_t at = FindPastAscii(data_, static_cast<std::size_t>(guessed_ - base), end_);
    if (at == end_) {
        guessed_ = position_;
        return;
    }
    // The guess's block that holds it, whole as its read-ahead would read it.
    const auto block = static_cast<std::int64_t>(readSize_);
    const std::int64_t found = base + static_cast<std::int64_t>(at);
    const std::int64_t blockEnd = guessFrom_ + ((found - guessFrom_) / block + 1) * block;
    while (position_ < blockEnd && !atEnd_ && state_ == LineFileState::Open && Fill(0)) {
    }
    if (state_ == LineFileState::ReadFailed) {
        return;  // the read-ahead would have found the block unread too
    }
    const std::int64_t have = std::min(position_, blockEnd) - found;
    guessOpen_ = false;
    decoder_.sourceEncoding =
        decoder_.GuessBlockEncoding(data_ + at, static_cast<std::int32_t>(have), false);
    restarts_ = !ReadAsBytes(decoder_.sourceEncoding);
}

bool ProfileScan::Settle() {
    if (guessOpen_ && !restarts_ && state_ != LineFileState::ReadFailed) {
        const LineFileState ended = state_;
        state_ = LineFileState::Open;
        pos_ = end_;  // the lines are done with
        while (guessOpen_ && !atEnd_ && More(end_)) {
        }
        // A read that fails here leaves the guess where it got, as the
        // read-ahead's does; the lines given stand.
        state_ = ended;
    }
    return !restarts_ || source_->StepBack(position_);
}

ProfileScan::Line ProfileScan::Stop(LineFileState state) {
    state_ = state;
    return Line::End;
}

ProfileScan::Line ProfileScan::NextCut(bool wanted, RawString& line) {
    if (nextLine_ == lineCount_) {
        return Stop(LineFileState::EndOfFile);
    }
    const LineSpan& span = lines_[nextLine_];
    const std::size_t length = span.textEnd - span.begin;
    if (length > static_cast<std::size_t>(kMaxLineBytes)) {
        return Stop(LineFileState::LineTooLong);
    }
    ++nextLine_;
    const Line kind = length > 0 && data_[span.begin] == '[' ? Line::Header : Line::Other;
    if (wanted || kind == Line::Header) {
        line.BorrowUnits(RawEncoding::Utf8, data_ + span.begin, static_cast<std::int32_t>(length));
    }
    return kind;
}

ProfileScan::Line ProfileScan::Next(bool wanted, RawString& line) {
    if (state_ != LineFileState::Open || restarts_) {
        return Line::End;
    }
    if (lines_ != nullptr) {
        return NextCut(wanted, line);
    }
    if (pos_ == end_ && !atEnd_ && !More(end_) && state_ != LineFileState::Open) {
        return Line::End;
    }
    if (restarts_) {
        return Line::End;
    }
    if (pos_ == end_) {
        return Stop(LineFileState::EndOfFile);
    }
    const Line kind = data_[pos_] == '[' ? Line::Header : Line::Other;
    const bool keep = wanted || kind == Line::Header;
    std::uint64_t dropped = 0;  // bytes of the line no longer in the buffer
    std::size_t from = pos_;
    for (;;) {
        const std::size_t c = FindLineEnd(data_, from, end_);
        if (dropped + (c - pos_) > static_cast<std::uint64_t>(kMaxLineBytes)) {
            return Stop(LineFileState::LineTooLong);
        }
        // A CR that ends the bytes read may be followed by its LF.
        if (c < end_ ? data_[c] == '\n' || c + 1 < end_ || atEnd_ : atEnd_) {
            std::size_t next = c;
            if (c < end_) {
                next = c + (data_[c] == '\r' && c + 1 < end_ && data_[c + 1] == '\n' ? 2 : 1);
            }
            if (keep) {
                buffer_[c] = 0;
                line.BorrowUnits(RawEncoding::Utf8, data_ + pos_, static_cast<std::int32_t>(c - pos_));
            }
            pos_ = next;
            return kind;
        }
        // Only a line held whole keeps its bytes; another keeps no more than its CR.
        const std::size_t keepFrom = keep ? pos_ : c;
        dropped += keepFrom - pos_;
        from = c - keepFrom;
        pos_ = keepFrom;
        if (!More(keepFrom) && state_ != LineFileState::Open) {
            return Line::End;
        }
        if (restarts_) {
            return Line::End;
        }
    }
}

void ScanSections(ProfileScan& scan, const RawString* wanted, RawParameterList* lists, int count) {
    RawParameterList* list = nullptr;  // the list of the section the lines are in
    RawString line;
    for (;;) {
        const ProfileScan::Line kind = scan.Next(list != nullptr, line);
        if (kind == ProfileScan::Line::End) {
            return;
        }
        if (kind == ProfileScan::Line::Header) {
            const RawString name = HeaderName(line);
            if (name.IsEmpty()) {
                return;
            }
            list = nullptr;
            for (int i = 0; i < count && list == nullptr; ++i) {
                if (name.EqualsNoCase(wanted[i])) {
                    list = &lists[i];
                }
            }
        } else if (list != nullptr && !line.IsEmpty() && !IsCommentLine(line)) {
            ParseEntries(line, *list);
        }
    }
}

bool FindEntry(ProfileScan& scan, const RawString& wanted, const RawString& key, RawString* value) {
    bool inWanted = false;
    RawString line;
    for (;;) {
        const ProfileScan::Line kind = scan.Next(inWanted, line);
        if (kind == ProfileScan::Line::End) {
            return false;
        }
        if (kind == ProfileScan::Line::Header) {
            const RawString name = HeaderName(line);
            if (name.IsEmpty()) {
                return false;
            }
            inWanted = name.EqualsNoCase(wanted);
        } else if (inWanted && !line.IsEmpty() && !IsCommentLine(line) &&
                   FindKeyInLine(line, key, value)) {
            return true;
        }
    }
}

}  // namespace RawLayer
