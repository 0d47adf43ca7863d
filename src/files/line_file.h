#pragma once

#include <cstdint>

#include "files/byte_source.h"
#include "files/file_handle.h"
#include "files/line_decoder.h"
#include "foundation/raw_string.h"

namespace RawLayer {

enum LineFileOption : std::uint16_t {
    kOptionDetectBom = 0x01,       // look for a byte-order mark at the start
    kOptionSkipBom = 0x02,         // leave the mark out of the text
    kOptionGuessEncoding = 0x04,   // no mark and no preset encoding: guess from the bytes
    kOptionAnsiText = 0x10,        // lines of an Ansi buffer are labelled Ansi, not Utf8
    kOptionWriteBom = 0x20,        // writing: the mark of the file's encoding comes first
    kOptionNoReadAhead = 0x40,     // do not read the first block on opening
    kOptionExplicitDetection = 0x80,  // take the three detection bits as they are
};

enum class LineFileState : std::uint32_t {
    Closed = 0,
    Open = 1,
    EndOfFile = 2,  // the last read returned no data; the buffer still holds lines
    ReadFailed = 3,  // a read failed: the rest of the file is unknown
    OpenFailed = 4,
    CreateFailed = 5,
    WriteFailed = 7,
    ConvertFailed = 11,
    LineTooLong = 12,
    OddWideLine = 13,
};

// Lines up to this many bytes (in the encoding lines are delivered in) are
// read whole; a longer one stops the reading with LineTooLong.
constexpr std::int32_t kMaxLineBytes = 64 << 20;

// The line last read. `text` borrows the file's buffer and is valid until the
// next read; copying the record copies that reference, not the bytes.
struct LineRecord {
    bool valid = false;
    RawString path;
    std::uint64_t offset = 0;  // in bytes of the line buffer: after conversion, past the mark
    std::int32_t number = 0;
    RawString text;
    RawString terminator;  // CR, LF or CR LF as they followed the line; empty for none
    RawEncoding encoding = RawEncoding::Ansi;  // the file's encoding as found
    RawEncoding bomKind = RawEncoding::Ansi;   // whose mark started the file; Ansi for none
};

// Fields shared by the reading and the writing side.
class RawLineFileInfo {
protected:
    RawLineFileInfo() = default;
    ~RawLineFileInfo() = default;

    std::uint16_t options_ = 0;
    FileHandle handle_;
    LineFileState state_ = LineFileState::Closed;
    RawString path_;
    std::uint8_t* lineData_ = nullptr;
    std::int32_t linePos_ = 0;
    std::int32_t lineEnd_ = 0;
    std::uint64_t bytesDone_ = 0;
    LineRecord line_;
    std::int32_t lineCount_ = 0;
    LineDecoder decoder_;
    RawEncoding presetEncoding_ = RawEncoding::Ansi;
    RawEncoding lineEncoding_ = RawEncoding::Utf8;
    RawEncoding bufferEncoding_ = RawEncoding::Ansi;
    std::int32_t blockSize_ = 8192;
};

// A text file read or written line by line. Reading finds the encoding (mark,
// then a guess), converts block by block into the line encoding and cuts at
// CR, LF or CR LF; writing converts each line into the file's encoding and ends
// it with CR LF. One block of the file is held at a time, plus the line.
class RawLineFile final : public RawLineFileInfo {
public:
    static constexpr std::int32_t kDefaultBlockSize = 8192;

    explicit RawLineFile(const RawString& path, std::int32_t blockSize = kDefaultBlockSize);
    ~RawLineFile();
    RawLineFile(const RawLineFile&) = delete;
    RawLineFile& operator=(const RawLineFile&) = delete;

    // Set between construction (or Close) and opening.
    void SetOptions(std::uint16_t options) { options_ = options; }
    void SetLineEncoding(RawEncoding encoding) { lineEncoding_ = encoding; }
    void SetPresetEncoding(RawEncoding encoding) { presetEncoding_ = encoding; }

    std::uint16_t Options() const { return options_; }
    LineFileState State() const { return state_; }
    const RawString& Path() const { return path_; }
    // After reading: the encoding found (until Close) and the mark found.
    RawEncoding PresetEncoding() const { return presetEncoding_; }
    RawEncoding BomKind() const { return decoder_.bomKind; }
    RawEncoding LineEncoding() const { return lineEncoding_; }
    RawEncoding BufferEncoding() const { return bufferEncoding_; }
    std::uint64_t BytesDone() const { return bytesDone_; }
    std::int32_t LineCount() const { return lineCount_; }
    std::int32_t BlockSize() const { return blockSize_; }

    // Opens the file at the path for reading; false (OpenFailed) when it cannot.
    bool OpenRead();
    // Reads from `source` instead of the file; it must outlive the reading.
    bool OpenRead(RawByteSource& source);
    const LineRecord& ReadLine();
    // Ends reading or writing. A writer's flush or close that fails leaves
    // WriteFailed: what was written may not be on the disk.
    bool Close();

    // Starts writing into the handle, which the caller has opened with
    // Handle().CreateForWriting(); when it has not, the file at the path is
    // created here (false and CreateFailed when that fails).
    bool OpenWrite();
    // Writes into `sink` instead of a file; it must outlive the writing.
    bool OpenWrite(RawByteSink& sink);
    FileHandle& Handle() { return handle_; }
    bool WriteLine(const RawString& text);
    bool WriteText(RawEncoding encoding, const void* bytes, std::int32_t count);
    bool WriteBytes(const void* bytes, std::int32_t count);
    bool WriteNewline();

private:
    // The handle as the decoder and the writer see it.
    class HandleStream final : public RawByteSource, public RawByteSink {
    public:
        explicit HandleStream(FileHandle& handle) : handle_(handle) {}
        bool Read(void* buffer, std::int32_t size, std::int32_t* done) override;
        bool StepBack(std::int64_t bytes) override;
        bool Write(const void* bytes, std::int32_t size, std::int32_t* done) override;
        bool Flush() override { return true; }  // closing the handle flushes

    private:
        FileHandle& handle_;
    };

    virtual bool TakeLine(std::int32_t begin, std::int32_t end);
    virtual std::int32_t FindLineBreak(std::int32_t begin, std::int32_t end);

    bool Refill(std::int32_t keep);
    bool WriteMarkIfDue();
    bool WriteAll(const void* bytes, std::int32_t count);
    std::uint16_t UnitAt(std::int32_t pos) const;
    const RawString& Terminator(int kind);

    HandleStream stream_{handle_};
    std::int32_t scanned_ = 0;  // bytes of the unfinished line known to hold no line end
    RawByteSource* source_ = nullptr;
    RawByteSink* sink_ = nullptr;
    RawString terminators_[3];  // LF, CR, CR LF in the label of the lines being read
};

}  // namespace RawLayer
