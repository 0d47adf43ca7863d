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

    // An existing file, for reading; others may read, write and replace it meanwhile.
    bool OpenForReading(const RawString& path);
    // The same for a file the program keeps (a profile, a clip file): only a
    // regular file opens (NotAFile for a device, a FIFO or a folder), and a
    // file another program holds for a moment is waited for.
    bool OpenStoredForReading(const RawString& path);
    // A regular file of the user's, for reading, never opened through a link.
    bool OpenOwnForReading(const RawString& path);
    // A new or emptied file, for writing; others may read it meanwhile.
    bool CreateForWriting(const RawString& path);
    // A file that did not exist, for writing, created without following a
    // link; no other user may open it meanwhile.
    bool CreateExclusive(const RawString& path);
    // An existing file of any kind, for writing into as it is (not emptied):
    // a device, a FIFO or a terminal.
    bool OpenForWritingInPlace(const RawString& path);
    // Gives the open file model's attributes (Platform::FileSystem::TakeAttributes);
    // an empty model means a new file.
    bool TakeAttributesOf(const RawString& model, bool privateFile);
    // A handle open for writing is flushed first: a flush that fails makes the
    // close fail, since what was written may not be on the disk. The handle is
    // closed either way. True for a handle that was not open.
    bool Close();
    // Closes without that flush: for a file whose loss in a crash costs nothing.
    bool CloseUnflushed();

    // Reads up to bytes into buffer; LastCount() 0 at the end of the file.
    bool Read(void* buffer, std::size_t bytes);
    // Writes all count bytes, or fails (a short write is a failure).
    bool Write(const void* bytes, std::size_t count);
    // Moves the file position by distance bytes from where it is.
    bool Seek(std::int64_t distance);
    // Which file is open, its size and its last change.
    bool Identity(Platform::FileIdentity& identity);
    // Its size alone, which may cost less.
    bool Size(std::uint64_t& size);

    // Starts to watch the file, open for reading, for processes that open it
    // for writing (Platform::FileSystem::WatchWriters).
    Platform::WriterWatch WatchWriters();
    // Ends a watch that was Watching: whether a writer came meanwhile.
    bool EndWatch();
    // Waits a bounded time until no process writes the file: none holds it
    // open for writing (when watchable, as WatchWriters found it before), or
    // else its identity stays the same over a pause. False when it did not.
    bool WaitUntilQuiet(bool watchable);

    bool IsOpen() const { return file_ != Platform::kNoFile; }
    std::uint32_t Access() const { return access_; }
    std::size_t LastCount() const { return lastCount_; }
    // Why the last failed call failed.
    Platform::FileError LastError() const { return lastError_; }

private:
    bool Open(const RawString& path, std::uint32_t access, std::uint32_t share,
              Platform::FileCreation creation);
    template <typename Call>
    bool OpenBy(const RawString& path, std::uint32_t access, Call call);
    bool Done(Platform::FileError error);

    Platform::FileId file_ = Platform::kNoFile;
    std::uint32_t access_ = 0;
    std::size_t lastCount_ = 0;
    Platform::FileError lastError_ = Platform::FileError::None;
};

}  // namespace RawLayer
