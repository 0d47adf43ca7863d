#include "files/file_handle.h"

#include "files/path_form.h"

namespace RawLayer {

namespace {
Platform::FileSystem& System() { return Platform::CurrentFileSystem(); }
}  // namespace

bool FileHandle::Done(Platform::FileError error) {
    if (error != Platform::FileError::None) {
        lastError_ = error;
        return false;
    }
    return true;
}

bool FileHandle::Open(const RawString& path, std::uint32_t access, std::uint32_t share,
                      Platform::FileCreation creation) {
    Close();
    access_ = access;
    lastCount_ = 0;
    const PathForm paths(path);
    if (!paths.IsUsable()) {
        return Done(Platform::FileError::NotFound);
    }
    return Done(System().Open(paths[0], access, share, creation, file_)) && IsOpen();
}

bool FileHandle::OpenForReading(const RawString& path) {
    return Open(path, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                Platform::FileCreation::OpenExisting);
}

bool FileHandle::CreateForWriting(const RawString& path) {
    return Open(path, Platform::kAccessWrite, Platform::kShareRead,
                Platform::FileCreation::CreateAlways);
}

bool FileHandle::Close() {
    if (!IsOpen()) {
        return true;
    }
    bool closed = true;
    if ((access_ & Platform::kAccessWrite) != 0) {
        closed = Done(System().Flush(file_));
    }
    closed = Done(System().Close(file_)) && closed;
    file_ = Platform::kNoFile;
    return closed;
}

bool FileHandle::Read(void* buffer, std::size_t bytes) {
    lastCount_ = 0;
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().Read(file_, buffer, bytes, lastCount_));
}

bool FileHandle::Write(const void* bytes, std::size_t count) {
    lastCount_ = 0;
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    if (!Done(System().Write(file_, bytes, count, lastCount_))) {
        return false;
    }
    return lastCount_ == count || Done(Platform::FileError::DiskFull);
}

bool FileHandle::Seek(std::int64_t distance) {
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().Seek(file_, distance));
}

}  // namespace RawLayer
