#include "files/line_file.h"

#include <cstring>

#include "foundation/byte_stream.h"

namespace RawLayer {

namespace {

// Small blocks are for tests; below this a cut character and its carried
// bytes could fill a whole block.
constexpr std::int32_t kSmallestBlock = 8;

// A line may end in CR whose LF is still to come, and in a cut character.
constexpr std::int32_t kMostKept = kMaxLineBytes + 8;

RawEncoding BufferEncodingOf(RawEncoding e) {
    return e == RawEncoding::Wide ? RawEncoding::Utf16LE : e;
}

int WidthOf(RawEncoding e) {
    return e == RawEncoding::Utf16BE || e == RawEncoding::Utf16LE ? 2 : 1;
}

enum TerminatorKind { kLf = 0, kCr = 1, kCrLf = 2, kNone = 3 };

}  // namespace

RawLineFile::RawLineFile(const RawString& path, std::int32_t blockSize) {
    path_ = path;
    blockSize_ = blockSize < kSmallestBlock ? kSmallestBlock : blockSize;
}

RawLineFile::~RawLineFile() {
    Close();
}

bool RawLineFile::HandleStream::Read(void* buffer, std::int32_t size, std::int32_t* done) {
    const bool ok = handle_.Read(buffer, static_cast<std::size_t>(size));
    *done = ok ? static_cast<std::int32_t>(handle_.LastCount()) : 0;
    return ok;
}

bool RawLineFile::HandleStream::StepBack(std::int64_t bytes) {
    return handle_.Seek(-bytes);
}

bool RawLineFile::HandleStream::Write(const void* bytes, std::int32_t size, std::int32_t* done) {
    const bool ok = handle_.Write(bytes, static_cast<std::size_t>(size));
    *done = static_cast<std::int32_t>(handle_.LastCount());
    return ok;
}

// ---- reading ----------------------------------------------------------------

bool RawLineFile::OpenRead() {
    if (!handle_.OpenStoredForReading(path_)) {
        state_ = LineFileState::OpenFailed;
        return false;
    }
    return OpenRead(stream_);
}

bool RawLineFile::OpenRead(RawByteSource& source) {
    source_ = &source;
    sink_ = nullptr;
    state_ = LineFileState::Open;
    linePos_ = lineEnd_ = 0;
    scanned_ = 0;
    lineData_ = nullptr;
    bytesDone_ = 0;
    lineCount_ = 0;
    bufferEncoding_ = BufferEncodingOf(lineEncoding_);
    std::uint16_t detection = 0;
    if (options_ & kOptionExplicitDetection) {
        detection = options_;
    } else if (bufferEncoding_ != RawEncoding::Ansi && presetEncoding_ == RawEncoding::Ansi) {
        detection = kDetectBom | kSkipBom | kGuessEncoding;
    }
    decoder_.Reset(blockSize_, presetEncoding_, bufferEncoding_, detection);
    line_ = LineRecord();
    line_.path = path_;
    for (RawString& t : terminators_) t.Clear();
    if ((options_ & kOptionNoReadAhead) == 0) Refill(0);
    return true;
}

std::uint16_t RawLineFile::UnitAt(std::int32_t pos) const {
    const std::uint8_t* p = lineData_ + pos;
    if (bufferEncoding_ == RawEncoding::Utf16LE) return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    if (bufferEncoding_ == RawEncoding::Utf16BE) return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    return p[0];
}

std::int32_t RawLineFile::FindLineBreak(std::int32_t begin, std::int32_t end) {
    const std::uint8_t* data = lineData_;
    if (WidthOf(bufferEncoding_) == 1) {
        std::int32_t p = begin;
        // Eight bytes at a time: a byte equal to LF or CR gives a zero byte
        // after the XOR, and (x - 0x01..) & ~x & 0x80.. is non-zero exactly then.
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        for (; end - p >= 8; p += 8) {
            std::uint64_t v;
            std::memcpy(&v, data + p, 8);
            const std::uint64_t lf = v ^ (kOnes * '\n');
            const std::uint64_t cr = v ^ (kOnes * '\r');
            if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs) break;
        }
        while (p < end && data[p] != '\n' && data[p] != '\r') ++p;
        return p;
    }
    std::int32_t p = begin;
    for (; p + 2 <= end; p += 2) {
        const std::uint16_t u = UnitAt(p);
        if (u == '\n' || u == '\r') return p;
    }
    return p;
}

const RawString& RawLineFile::Terminator(int kind) {
    RawString& t = terminators_[kind];
    if (t.IsEmpty()) {
        static const char16_t kUnits[3][2] = {{u'\n', 0}, {u'\r', 0}, {u'\r', u'\n'}};
        const RawString wide = RawString::FromUnits(RawEncoding::Wide, kUnits[kind], kind == kCrLf ? 2 : 1);
        RawEncoding label = bufferEncoding_;
        if (lineEncoding_ == RawEncoding::Wide) {
            label = RawEncoding::Wide;
        } else if (label == RawEncoding::Ansi) {
            label = (options_ & kOptionAnsiText) ? RawEncoding::Ansi : RawEncoding::Utf8;
        }
        if (label == RawEncoding::Utf16LE || label == RawEncoding::Utf16BE) {
            t = RawString(label);
            for (int i = 0; i < wide.Length(); ++i) {
                const std::uint8_t lo = static_cast<std::uint8_t>(wide.At(i));
                if (label == RawEncoding::Utf16LE) {
                    t.AppendUnit(lo);
                    t.AppendUnit(0);
                } else {
                    t.AppendUnit(0);
                    t.AppendUnit(lo);
                }
            }
        } else if (label == RawEncoding::Wide) {
            t = wide;
        } else {
            // CR and LF are these bytes in every byte encoding read here.
            t = RawString(label);
            for (int i = 0; i < wide.Length(); ++i) t.AppendUnit(wide.At(i));
        }
    }
    return t;
}

bool RawLineFile::TakeLine(std::int32_t begin, std::int32_t end) {
    const int w = WidthOf(bufferEncoding_);
    const bool atEnd = state_ == LineFileState::EndOfFile;
    // A long line is scanned once, not again after every refill.
    const std::int32_t c = FindLineBreak(begin + scanned_, end);
    std::int32_t next;
    int kind;
    if (c + w > end) {
        scanned_ = c - begin;
        if (!atEnd) return false;
        if (c == begin) {
            // Only the odd last byte of a 16-bit file is left: no line.
            linePos_ = end;
            return false;
        }
        next = end;
        kind = kNone;
    } else if (UnitAt(c) == '\n') {
        next = c + w;
        kind = kLf;
    } else if (c + 2 * w <= end) {
        const bool lf = UnitAt(c + w) == '\n';
        next = c + (lf ? 2 : 1) * w;
        kind = lf ? kCrLf : kCr;
    } else {
        // A CR at the end of the buffer: its LF may start the next block.
        scanned_ = c - begin;
        if (!atEnd) return false;
        next = c + w;
        kind = kCr;
    }

    if (c - begin > kMaxLineBytes) {
        state_ = LineFileState::LineTooLong;
        line_.number = lineCount_;
        line_.offset = bytesDone_;
        return false;
    }

    RawEncoding label = bufferEncoding_;
    if (label == RawEncoding::Ansi)
        label = (options_ & kOptionAnsiText) ? RawEncoding::Ansi : RawEncoding::Utf8;
    // Most lines end as the one before: the record keeps that string then.
    const RawString& terminator = kind == kNone ? RawString::Empty() : Terminator(kind);
    if (line_.terminator.Data() != terminator.Data()) line_.terminator = terminator;
    // Both buffers have two spare bytes past their end for this.
    lineData_[c] = 0;
    if (w == 2) lineData_[c + 1] = 0;
    if (lineEncoding_ == RawEncoding::Wide) {
        if (linePos_ % 2 != 0) {
            state_ = LineFileState::OddWideLine;
            line_.text.BorrowUnits(RawEncoding::Wide, nullptr, 0);
            line_.terminator = RawString::Empty();
            return false;
        }
        line_.text.BorrowUnits(RawEncoding::Wide, lineData_ + begin, (c - begin) / 2);
    } else {
        line_.text.BorrowUnits(label, lineData_ + begin, c - begin);
    }
    line_.number = lineCount_;
    line_.offset = bytesDone_;
    scanned_ = 0;
    ++lineCount_;
    bytesDone_ += static_cast<std::uint64_t>(next - begin);
    linePos_ = next;
    return true;
}

bool RawLineFile::Refill(std::int32_t keep) {
    CodeConverter& converter = decoder_.converter;
    const bool converted = (converter.Flags() & CodeConverter::kOutputHoldsLines) != 0;
    BlockResult result = BlockResult::Ok;
    LineFileState failure = LineFileState::Open;
    if (keep > kMostKept) {
        failure = LineFileState::LineTooLong;
    } else if (converted) {
        std::uint8_t* out = converter.Out();
        const std::int32_t from = converter.OutLength() - keep;
        if (keep > 0 && from > 0) std::memmove(out, out + from, static_cast<std::size_t>(keep));
        converter.SetOutLength(keep);
        result = decoder_.ReadBlock(*source_);
        // The file ends inside a character.
        if (result == BlockResult::EndOfData && decoder_.rawEnd > 0)
            result = BlockResult::ConversionFailed;
    } else {
        decoder_.rawUsed -= keep;
        result = decoder_.ReadBlock(*source_);
    }
    if (failure == LineFileState::Open && result == BlockResult::ReadFailed)
        failure = LineFileState::ReadFailed;
    if (failure == LineFileState::Open && result == BlockResult::ConversionFailed) {
        decoder_.sourceEncoding = RawEncoding::Binary;
        converter.Free();
        failure = LineFileState::ConvertFailed;
    }
    presetEncoding_ = decoder_.sourceEncoding;
    line_.encoding = decoder_.sourceEncoding;
    line_.bomKind = decoder_.bomKind;
    if (failure != LineFileState::Open) {
        state_ = failure;
        line_.text.BorrowUnits(line_.text.Encoding(), nullptr, 0);
        line_.terminator = RawString::Empty();
        line_.number = lineCount_;
        line_.offset = bytesDone_;
        bytesDone_ += static_cast<std::uint64_t>(keep);
        lineData_ = nullptr;
        linePos_ = lineEnd_ = 0;
        return false;
    }
    if (result == BlockResult::EndOfData) state_ = LineFileState::EndOfFile;
    if (converter.Flags() & CodeConverter::kOutputHoldsLines) {
        lineData_ = converter.Out();
        lineEnd_ = converter.OutLength();
    } else {
        lineData_ = decoder_.raw.get() + decoder_.rawStart;
        lineEnd_ = decoder_.rawUsed - decoder_.rawStart;
    }
    linePos_ = 0;
    return true;
}

const LineRecord& RawLineFile::ReadLine() {
    while (state_ == LineFileState::Open || state_ == LineFileState::EndOfFile) {
        if (linePos_ < lineEnd_ && TakeLine(linePos_, lineEnd_)) {
            line_.valid = true;
            return line_;
        }
        if (state_ != LineFileState::Open || !Refill(lineEnd_ - linePos_)) break;
    }
    line_.valid = false;
    line_.text.BorrowUnits(line_.text.Encoding(), nullptr, 0);
    line_.terminator = RawString::Empty();
    return line_;
}

bool RawLineFile::Close() {
    decoder_.Free();
    lineData_ = nullptr;
    linePos_ = lineEnd_ = 0;
    line_.text.BorrowUnits(line_.text.Encoding(), nullptr, 0);
    const bool writing = sink_ != nullptr;
    if (writing && state_ == LineFileState::Open && !sink_->Flush())
        state_ = LineFileState::WriteFailed;
    // A writer's close flushes: if that fails the file may not hold what was written.
    if (!handle_.Close() && writing && state_ == LineFileState::Open)
        state_ = LineFileState::WriteFailed;
    source_ = nullptr;
    sink_ = nullptr;
    lineEncoding_ = RawEncoding::Utf8;
    options_ = 0;
    presetEncoding_ = RawEncoding::Ansi;
    if (state_ == LineFileState::Open || state_ == LineFileState::EndOfFile) {
        state_ = LineFileState::Closed;
        return true;
    }
    return false;
}

// ---- writing ----------------------------------------------------------------

bool RawLineFile::OpenWrite() {
    if (!handle_.IsOpen() && !handle_.CreateForWriting(path_)) {
        state_ = LineFileState::CreateFailed;
        return false;
    }
    return OpenWrite(stream_);
}

bool RawLineFile::OpenWrite(RawByteSink& sink) {
    sink_ = &sink;
    source_ = nullptr;
    state_ = LineFileState::Open;
    bytesDone_ = 0;
    lineCount_ = 0;
    bufferEncoding_ = BufferEncodingOf(lineEncoding_);
    decoder_.converter.Reset(blockSize_);
    return true;
}

bool RawLineFile::WriteAll(const void* bytes, std::int32_t count) {
    std::int32_t done = 0;
    if (!sink_->Write(bytes, count, &done) || done != count) {
        state_ = LineFileState::WriteFailed;
        return false;
    }
    bytesDone_ += static_cast<std::uint64_t>(count);
    return true;
}

bool RawLineFile::WriteMarkIfDue() {
    if ((options_ & kOptionWriteBom) == 0 || bytesDone_ != 0) return true;
    const std::uint8_t* mark = nullptr;
    const std::int32_t n = BomBytes(bufferEncoding_, &mark);
    return n == 0 || WriteAll(mark, n);
}

bool RawLineFile::WriteBytes(const void* bytes, std::int32_t count) {
    if (count <= 0) return count == 0;
    if (state_ != LineFileState::Open || sink_ == nullptr) return false;
    return WriteMarkIfDue() && WriteAll(bytes, count);
}

bool RawLineFile::WriteText(RawEncoding encoding, const void* bytes, std::int32_t count) {
    if (count == 0) return true;
    if (state_ != LineFileState::Open || sink_ == nullptr) return false;
    const RawEncoding s = BufferEncodingOf(encoding);
    const RawEncoding t = bufferEncoding_;
    if (t == RawEncoding::Ansi || s == RawEncoding::Ansi || s == t)
        return WriteBytes(bytes, count);
    CodeConverter& converter = decoder_.converter;
    converter.SetOutLength(0);
    // A line the file's encoding cannot hold exactly is refused, not damaged;
    // the file is then not to be used, as after a failed write.
    if (!converter.ConvertExact(t, s, static_cast<const std::uint8_t*>(bytes), count)) {
        state_ = LineFileState::WriteFailed;
        return false;
    }
    return WriteBytes(converter.Out(), converter.OutLength());
}

bool RawLineFile::WriteNewline() {
    if (state_ != LineFileState::Open || sink_ == nullptr) return false;
    static const std::uint8_t kCrLf[] = {0x0D, 0x0A};
    static const std::uint8_t kCrLfLE[] = {0x0D, 0x00, 0x0A, 0x00};
    static const std::uint8_t kCrLfBE[] = {0x00, 0x0D, 0x00, 0x0A};
    if (!WriteMarkIfDue()) return false;
    if (bufferEncoding_ == RawEncoding::Utf16LE) return WriteAll(kCrLfLE, 4);
    if (bufferEncoding_ == RawEncoding::Utf16BE) return WriteAll(kCrLfBE, 4);
    return WriteAll(kCrLf, 2);
}

bool RawLineFile::WriteLine(const RawString& text) {
    const bool wide = text.Encoding() == RawEncoding::Wide;
    const std::int32_t count = wide ? 2 * text.Length() : text.Length();
    return WriteText(wide ? RawEncoding::Utf16LE : text.Encoding(), text.Data(), count) &&
           WriteNewline();
}

}  // namespace RawLayer
