#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/raw_string.h"
#include "platform/file_system.h"

namespace RawLayer {

// One open file with the access it was opened with and the byte count of the
// last read or write. Closed until opened; opening closes what it held;
// closing is idempotent, and the destructor closes.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // An existing file, for reading; others may read and write it meanwhile.
    bool OpenForReading(const RawString& path);
    // A new or emptied file, for writing; others may read it meanwhile.
    bool CreateForWriting(const RawString& path);
    // A handle open for writing is flushed first: a flush that fails makes the
    // close fail, since what was written may not be on the disk. The handle is
    // closed either way. True for a handle that was not open.
    bool Close();

    // Reads up to bytes into buffer; LastCount() 0 at the end of the file.
    bool Read(void* buffer, std::size_t bytes);
    // Writes all count bytes, or fails (a short write is a failure).
    bool Write(const void* bytes, std::size_t count);
    // Moves the file position by distance bytes from where it is.
    bool Seek(std::int64_t distance);

    bool IsOpen() const { return file_ != Platform::kNoFile; }
    std::uint32_t Access() const { return access_; }
    std::size_t LastCount() const { return lastCount_; }
    // Why the last failed call failed.
    Platform::FileError LastError() const { return lastError_; }

private:
    bool Open(const RawString& path, std::uint32_t access, std::uint32_t share,
              Platform::FileCreation creation);
    bool Done(Platform::FileError error);

    Platform::FileId file_ = Platform::kNoFile;
    std::uint32_t access_ = 0;
    std::size_t lastCount_ = 0;
    Platform::FileError lastError_ = Platform::FileError::None;
};

}  // namespace RawLayer
