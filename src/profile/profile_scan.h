#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/byte_source.h"
#include "files/file_handle.h"
#include "files/line_decoder.h"
#include "files/line_file.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "profile/profile_lines.h"

namespace RawLayer {

// The lines of a profile whose bytes are its text (8-bit, UTF-8 or no text at
// all), cut as the line reader cuts them, read in large blocks. Only the lines
// the caller asks for and the headers are held whole; every other line is
// passed over by a search for its end, so a section that a scan does not need
// costs no more than reading it.
// The lines of a line reader for the steps of profile_lines.h.
class ReaderLines final : public ProfileLineSource {
public:
    explicit ReaderLines(RawLineFile& reader) : reader_(reader) {}
    bool NextLine(RawString& line) override {
        const LineRecord& record = reader_.ReadLine();
        if (!record.valid) {
            return false;
        }
        // The line lives in the reader's buffer until the next read, as the
        // steps expect; sharing it saves a copy of every line.
        line.AssignShared(record.text);
        return true;
    }

private:
    RawLineFile& reader_;
};

// An open file as the line reader and the decoder read it.
class HandleSource final : public RawByteSource {
public:
    explicit HandleSource(FileHandle& handle) : handle_(handle) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override;
    bool StepBack(std::int64_t bytes) override;

private:
    FileHandle& handle_;
};

// The first CR or LF in data from from to to, else to.
std::size_t FindLineEnd(const std::uint8_t* data, std::size_t from, std::size_t to);

// Moves a read position pos bytes back; false, leaving it, past the start.
bool StepBackWithin(std::size_t& pos, std::int64_t bytes);

// Bytes in memory as the line reader and the decoder read a file.
class MemorySource final : public RawByteSource {
public:
    MemorySource(const void* bytes, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override;
    bool StepBack(std::int64_t bytes) override;

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Where a line of bytes in memory lies: its first byte, where its line end
// starts (end when it has none) and the next line's first byte.
struct LineSpan {
    std::size_t begin;
    std::size_t textEnd;
    std::size_t end;
};

class ProfileScan {
public:
    enum class Line : std::uint8_t { End, Header, Other };

    // fileSize: the size the file's status gave, or -1. A read that comes
    // back short at or past it ends the scan without one more read.
    explicit ProfileScan(RawByteSource& source, std::int64_t fileSize = -1)
        : source_(&source), fileSize_(fileSize) {}
    // Bytes in memory whose encoding (bytes as text) and mark are known,
    // already cut into lines as the scan cuts them: each line is looked at
    // where it lies, without a search for its end.
    ProfileScan(const void* bytes, const LineSpan* lines, std::size_t lineCount,
                RawEncoding encoding, RawEncoding mark);
    ProfileScan(const ProfileScan&) = delete;
    ProfileScan& operator=(const ProfileScan&) = delete;

    // Reads the first block as the line reader does (mark, guess), and then
    // blocks as large; nothing to read for bytes in memory. False when the encoding found asks for a conversion
    // (Shift_JIS, UTF-16): such a file goes through the line reader, and the
    // source is back at the start.
    bool Begin(std::int32_t blockSize);
    RawEncoding Encoding() const { return decoder_.sourceEncoding; }
    RawEncoding BomKind() const { return decoder_.bomKind; }
    // Where the scan ended, once Next gave End: EndOfFile, LineTooLong,
    // ReadFailed or ConvertFailed, as the line reader would have stopped.
    LineFileState State() const { return state_; }

    // A first block of plain ASCII leaves the encoding open: it is settled
    // from the bytes the scan reads, block by block as the line reader's
    // guess would read ahead. Once the caller is done with the lines, the
    // rest of the file is looked at if still unsettled. True when the guess
    // came to ask for a conversion: the lines given count for nothing, and
    // the file goes through the line reader from its start, where the
    // source was stepped back to (false from StepBack: it could not).
    bool Settle();
    bool Restarts() const { return restarts_; }

    // The next line. A header, and any line when `wanted`, is in `line`
    // (Utf8, no line end) until the next call; another is only passed over.
    Line Next(bool wanted, RawString& line);

private:
    // Reads more after the bytes from `keep` on, which move to the front;
    // false at the end of the file or when the read failed (state_ says which).
    bool Fill(std::size_t keep);
    Line Stop(LineFileState state);
    Line NextCut(bool wanted, RawString& line);
    // Whether a read that gave `got` of `asked` bytes reached the file's end.
    bool ReachedEnd(std::size_t got, std::size_t asked) const;
    // Reads more as Fill does, then looks at the new bytes while the guess is open.
    bool More(std::size_t keep);
    // Looks at the bytes not yet looked at; the first one past ASCII settles
    // the guess on its block (read whole for that).
    void Guess();

    RawByteSource* source_ = nullptr;  // nullptr: the bytes are all in data_
    std::int64_t fileSize_ = -1;
    std::int64_t position_ = 0;  // the bytes read from the source and not stepped back over
    LineDecoder decoder_;
    // The bytes read, never zeroed first: a read writes over them.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    const std::uint8_t* data_ = nullptr;  // buffer_, or the bytes in memory
    const LineSpan* lines_ = nullptr;     // the lines of the bytes in memory
    std::size_t lineCount_ = 0;
    std::size_t nextLine_ = 0;
    std::size_t readSize_ = 0;
    std::size_t pos_ = 0;  // the next line's first byte
    std::size_t end_ = 0;  // the end of the bytes read
    bool atEnd_ = false;   // the file has no more bytes
    bool guessOpen_ = false;
    bool restarts_ = false;
    std::int64_t guessFrom_ = 0;  // the first byte after the first block: the guess's blocks start here
    std::int64_t guessed_ = 0;    // the bytes up to here were looked at
    LineFileState state_ = LineFileState::Open;
};

// The line steps of profile_lines.h on a scan, decoding only the lines of
// the sections asked for: the same lists and the same value.
void ScanSections(ProfileScan& scan, const RawString* wanted, RawParameterList* lists, int count);
bool FindEntry(ProfileScan& scan, const RawString& wanted, const RawString& key, RawString* value);

}  // namespace RawLayer
